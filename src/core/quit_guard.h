// Lets the page finish the work it holds (a message waiting out its undo-send
// delay) when the window closes or the process is asked to end: the page says
// when it holds such work (`hold_quit`) and when it is done (`release_quit`);
// a quit asked for meanwhile hides the window, tells the page
// ("quit-requested") and ends the process once the page is done, or at the
// bound, whichever comes first. A page still at work renews the bound
// (`extend_quit_wait`); a page left holding the only copy of a message (its
// send and its draft save failed) calls the quit off (`resume_after_quit`):
// the window shows again and a later quit asks the page again. The bound only
// ends a page that stopped answering. Main thread only; the bound is a GLib
// timeout on the default main context.
#pragma once

#include "commands.h"
#include "event_sink.h"
#include "result.h"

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

    // Shows the window again when a quit is called off.
    void on_call_off(std::function<void()> show) { m_show = std::move(show); }
    // Told when the page starts holding work and when it stops, once each.
    void on_hold_changed(std::function<void(bool held)> changed) { m_hold_changed = std::move(changed); }

    void hold();
    void release();

    // The page is still finishing: the bound starts again. An error when no
    // quit is waiting.
    Result<void> extend();
    // The quit is called off: the process goes on, the window shows again and
    // the hold stays as it is. An error when no quit is waiting.
    Result<void> call_off();

    // A quit was asked for. False when nothing is held: the caller ends the
    // process now. True when the guard ends it later; a second request while
    // waiting ends it at once.
    bool request_quit();

    bool held() const { return m_held; }
    bool waiting() const { return m_waiting; }

private:
    void finish();
    void set_held(bool held);
    void start_bound();
    void stop_bound();
    bool quit_is_waiting() const { return m_waiting && !m_finished; }

    EventSink& m_events;
    std::function<void()> m_quit;
    std::function<void()> m_show;
    std::function<void(bool)> m_hold_changed;
    std::chrono::milliseconds m_bound;
    bool m_held { false };
    bool m_waiting { false };
    bool m_finished { false };
    guint m_timer { 0 };
};

// `hold_quit`, `release_quit`, `extend_quit_wait` and `resume_after_quit`, all
// without arguments and synchronous.
void register_quit_commands(CommandTable&, QuitGuard&);

} // namespace tarnwell
