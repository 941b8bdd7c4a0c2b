#include "quit_guard.h"

#include <utility>

namespace tarnwell {

QuitGuard::QuitGuard(EventSink& events, std::function<void()> quit, std::chrono::milliseconds bound)
    : m_events(events)
    , m_quit(std::move(quit))
    , m_bound(bound)
{
}

QuitGuard::~QuitGuard() { stop_bound(); }

void QuitGuard::hold() { set_held(true); }

void QuitGuard::release()
{
    set_held(false);
    if (m_waiting)
        finish();
}

void QuitGuard::set_held(bool held)
{
    if (std::exchange(m_held, held) != held && m_hold_changed)
        m_hold_changed(held);
}

bool QuitGuard::request_quit()
{
    if (m_waiting) {
        finish();
        return true;
    }
    if (!m_held)
        return false;
    m_waiting = true;
    m_events.emit(event_name, nullptr);
    start_bound();
    return true;
}

Result<void> QuitGuard::extend()
{
    if (!quit_is_waiting())
        return make_error("no quit is waiting");
    start_bound();
    return {};
}

Result<void> QuitGuard::call_off()
{
    if (!quit_is_waiting())
        return make_error("no quit is waiting");
    stop_bound();
    m_waiting = false;
    if (m_show)
        m_show();
    return {};
}

void QuitGuard::start_bound()
{
    stop_bound();
    m_timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(m_bound.count()),
        +[](gpointer self) -> gboolean {
            auto* guard = static_cast<QuitGuard*>(self);
            guard->m_timer = 0;
            guard->finish();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void QuitGuard::stop_bound()
{
    if (m_timer != 0) {
        g_source_remove(m_timer);
        m_timer = 0;
    }
}

void QuitGuard::finish()
{
    stop_bound();
    if (m_finished)
        return;
    m_finished = true;
    m_quit();
}

void register_quit_commands(CommandTable& table, QuitGuard& guard)
{
    table.add("hold_quit", CommandMode::Sync, [&guard](CommandArgs const&, Responder responder) {
        guard.hold();
        responder.resolve(nullptr);
    });
    table.add("release_quit", CommandMode::Sync, [&guard](CommandArgs const&, Responder responder) {
        guard.release();
        responder.resolve(nullptr);
    });
    table.add("extend_quit_wait", CommandMode::Sync,
        [&guard](CommandArgs const&, Responder responder) { responder.answer(guard.extend()); });
    table.add("resume_after_quit", CommandMode::Sync,
        [&guard](CommandArgs const&, Responder responder) { responder.answer(guard.call_off()); });
}

} // namespace tarnwell
