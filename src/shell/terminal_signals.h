// Ctrl+C in the terminal Tarnwell was started from (SIGINT), and that terminal
// closing (SIGHUP), signal its whole process group: the web processes too,
// which would end at once and take the page, with the message being written,
// with them. So these two are blocked in the main thread before any thread
// starts, and the web processes it spawns inherit the block. The shell hears
// them through a handler (a thread started before main, by a library, does not
// block them) and, when every thread blocks them, through a signalfd; either
// way on the main loop. A signal the launcher made the process ignore (nohup)
// stays ignored.
#pragma once

#include <glib.h>

namespace tarnwell {

// First thing in the process, before any thread starts.
void block_terminal_signals();

// Calls `on_signal(data)` on the default main context for each one; the
// watch lasts as long as the process.
void watch_terminal_signals(GSourceFunc on_signal, gpointer data);

} // namespace tarnwell
