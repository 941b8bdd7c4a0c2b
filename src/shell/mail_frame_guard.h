// The host's hold on the page's mail frames, behind the frames' own content
// policy: a content filter that refuses their network loads while remote
// content is held back, and the documents the page announced, which are the
// only ones a mail frame may load. Main thread only.
#pragma once

#include "glib_ptr.h"
#include "mail_frame_rules.h"

#include <memory>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace tarnwell {

enum class RemoteLoads {
    Refused,
    Allowed, // a shown mail frame has the user's permission
};

class MailFrameGuard {
public:
    explicit MailFrameGuard(WebKitUserContentManager* manager);
    ~MailFrameGuard();

    MailFrameGuard(MailFrameGuard const&) = delete;
    MailFrameGuard& operator=(MailFrameGuard const&) = delete;

    // Compiles the filter into `store_directory` and installs it when ready;
    // until then only the frames' own policy holds remote content back.
    void start(std::string const& store_directory);

    void set_remote_loads(RemoteLoads);
    void expect_document();
    // The navigation rule for about:srcdoc and about:blank (see mail_frame_rules.h).
    bool admits_frame_document(std::string_view url, NavigationKind kind);

private:
    struct FilterUnref {
        void operator()(WebKitUserContentFilter* filter) const { webkit_user_content_filter_unref(filter); }
    };
    // Adopts the reference the filter store hands over.
    using FilterPtr = std::unique_ptr<WebKitUserContentFilter, FilterUnref>;

    void filter_ready(FilterPtr filter);
    void apply();

    WebKitUserContentManager* m_manager; // owned by the web view
    GObjectPtr<WebKitUserContentFilterStore> m_store;
    FilterPtr m_filter;
    bool m_installed { false };
    RemoteLoads m_remote_loads { RemoteLoads::Refused };
    ExpectedFrameDocuments m_expected;
    // Lets the filter store's answer notice that the guard is gone.
    std::shared_ptr<MailFrameGuard*> m_alive;
};

} // namespace tarnwell
