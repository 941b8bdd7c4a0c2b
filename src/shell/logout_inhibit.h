// Holds the desktop's logout while the page holds work a logout would lose (a
// message waiting to be sent, a draft with changes not saved yet), and lets go
// as soon as the work is done. GTK asks the session manager
// (org.gnome.SessionManager) or, where that is absent, the Inhibit portal; the
// desktop then shows the reason and lets the user wait or log out anyway.
#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace tarnwell {

class LogoutInhibit {
public:
    static constexpr char const* reason = "A message is being sent or saved";

    // `window` names the window the hold is for (nothing while it does not exist yet).
    LogoutInhibit(GtkApplication* application, std::function<GtkWindow*()> window);
    ~LogoutInhibit();

    LogoutInhibit(LogoutInhibit const&) = delete;
    LogoutInhibit& operator=(LogoutInhibit const&) = delete;

    // Main thread only. Asking twice holds once; a desktop that refuses or has
    // no session manager leaves nothing held.
    void set_held(bool held);

private:
    GtkApplication* m_application;
    std::function<GtkWindow*()> m_window;
    guint m_cookie { 0 };
    bool m_held { false };
};

} // namespace tarnwell
