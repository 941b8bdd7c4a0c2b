#include "quit_guard.h"

namespace tarnwell {

QuitGuard::QuitGuard(EventSink& events, std::function<void()> quit, std::chrono::milliseconds bound)
    : m_events(events)
    , m_quit(std::move(quit))
    , m_bound(bound)
{
}

QuitGuard::~QuitGuard()
{
    if (m_timer != 0)
        g_source_remove(m_timer);
}

void QuitGuard::hold() { m_held = true; }

void QuitGuard::release()
{
    m_held = false;
    if (m_waiting)
        finish();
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
    m_timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(m_bound.count()),
        +[](gpointer self) -> gboolean {
            auto* guard = static_cast<QuitGuard*>(self);
            guard->m_timer = 0;
            guard->finish();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    return true;
}

void QuitGuard::finish()
{
    if (m_timer != 0) {
        g_source_remove(m_timer);
        m_timer = 0;
    }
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
}

} // namespace tarnwell
