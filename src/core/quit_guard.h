// Lets the page finish the work it holds (a message waiting out its undo-send
// delay) when the window closes or the process is asked to end: the page says
// when it holds such work (`hold_quit`) and when it is done (`release_quit`);
// a quit asked for meanwhile hides the window, tells the page
// ("quit-requested") and ends the process once the page is done, or at the
// bound, whichever comes first. Main thread only; the bound is a GLib timeout
// on the default main context.
#pragma once

#include "commands.h"
#include "event_sink.h"

#include <glib.h>

#include <chrono>
#include <functional>

namespace tarnwell {

class QuitGuard {
public:
    static constexpr std::chrono::milliseconds default_bound { 10'000 };
    static constexpr std::string_view event_name = "quit-requested";

    // `quit` ends the process; it runs at most once.
    QuitGuard(EventSink& events, std::function<void()> quit, std::chrono::milliseconds bound = default_bound);
    ~QuitGuard();

    QuitGuard(QuitGuard const&) = delete;
    QuitGuard& operator=(QuitGuard const&) = delete;

    void hold();
    void release();

    // A quit was asked for. False when nothing is held: the caller ends the
    // process now. True when the guard ends it later; a second request while
    // waiting ends it at once.
    bool request_quit();

    bool held() const { return m_held; }
    bool waiting() const { return m_waiting; }

private:
    void finish();

    EventSink& m_events;
    std::function<void()> m_quit;
    std::chrono::milliseconds m_bound;
    bool m_held { false };
    bool m_waiting { false };
    bool m_finished { false };
    guint m_timer { 0 };
};

// `hold_quit` and `release_quit`, both without arguments and synchronous.
void register_quit_commands(CommandTable&, QuitGuard&);

} // namespace tarnwell
