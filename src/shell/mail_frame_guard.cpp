#include "mail_frame_guard.h"

#include <cstdio>

namespace tarnwell {

namespace {

constexpr char const* k_filter_id = "mail-frames";

} // namespace

MailFrameGuard::MailFrameGuard(WebKitUserContentManager* manager)
    : m_manager(manager)
    , m_alive(std::make_shared<MailFrameGuard*>(this))
{
}

MailFrameGuard::~MailFrameGuard()
{
    m_alive.reset();
}

void MailFrameGuard::start(std::string const& store_directory)
{
    m_store = GObjectPtr<WebKitUserContentFilterStore>(webkit_user_content_filter_store_new(store_directory.c_str()));
    auto rules = mail_frame_filter_rules();
    GBytes* source = g_bytes_new(rules.data(), rules.size());
    auto alive = std::make_unique<std::weak_ptr<MailFrameGuard*>>(m_alive);
    webkit_user_content_filter_store_save(m_store.get(), k_filter_id, source, nullptr,
        +[](GObject* store, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::weak_ptr<MailFrameGuard*>> alive(static_cast<std::weak_ptr<MailFrameGuard*>*>(data));
            GErrorHolder error;
            WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
                WEBKIT_USER_CONTENT_FILTER_STORE(store), result, error.out());
            if (!filter) {
                std::fprintf(stderr, "mail frame filter could not be compiled: %s\n", error.message());
                return;
            }
            FilterPtr adopted(filter);
            if (auto self = alive->lock())
                (*self)->filter_ready(std::move(adopted));
        },
        alive.release());
    g_bytes_unref(source);
}

void MailFrameGuard::filter_ready(FilterPtr filter)
{
    m_filter = std::move(filter);
    apply();
}

void MailFrameGuard::set_remote_loads(RemoteLoads loads)
{
    m_remote_loads = loads;
    apply();
}

void MailFrameGuard::apply()
{
    if (!m_filter)
        return;
    bool wanted = m_remote_loads == RemoteLoads::Refused;
    if (wanted == m_installed)
        return;
    if (wanted)
        webkit_user_content_manager_add_filter(m_manager, m_filter.get());
    else
        webkit_user_content_manager_remove_filter(m_manager, m_filter.get());
    m_installed = wanted;
}

void MailFrameGuard::expect_document()
{
    m_expected.expect(ExpectedFrameDocuments::Clock::now());
}

bool MailFrameGuard::admits_frame_document(std::string_view url, NavigationKind kind)
{
    return frame_document_admitted(url, kind, m_expected, ExpectedFrameDocuments::Clock::now());
}

} // namespace tarnwell
