#include "logout_inhibit.h"

#include <utility>

namespace tarnwell {

LogoutInhibit::LogoutInhibit(GtkApplication* application, std::function<GtkWindow*()> window)
    : m_application(application)
    , m_window(std::move(window))
{
}

LogoutInhibit::~LogoutInhibit() { set_held(false); }

void LogoutInhibit::set_held(bool held)
{
    if (held == m_held)
        return;
    m_held = held;
    if (held) {
        m_cookie = gtk_application_inhibit(m_application, m_window ? m_window() : nullptr, GTK_APPLICATION_INHIBIT_LOGOUT, reason);
    } else if (m_cookie != 0) {
        gtk_application_uninhibit(m_application, std::exchange(m_cookie, 0u));
    }
}

} // namespace tarnwell
