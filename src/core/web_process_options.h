// Options for the web processes that WebKitGTK has no call for: a web process
// reads JSC_<option> (and glibc reads MALLOC_ARENA_MAX) from the environment it
// inherits, so they go into this process's environment before WebKit starts
// one, and are taken out again for the programs the app opens (a browser
// built on WebKit would read them as well).
#pragma once

#include "glib_ptr.h"

#include <gio/gio.h>

#include <string_view>

namespace tarnwell {

struct WebProcessOption {
    std::string_view variable;
    std::string_view value;
};

// The optimising compiler (DFG) only for code four times as hot as
// JavaScriptCore's default asks: the page's start-up code, run a few hundred
// times, no longer costs the optimised code and its data (4-5 MB of the web
// process at the inbox), while the list's loops, run many thousand times when
// pages arrive, still get it.
inline constexpr WebProcessOption web_process_options[] = {
    { "JSC_thresholdForOptimizeAfterWarmUp", "4000" },
    { "JSC_thresholdForOptimizeSoon", "4000" },
    // Two malloc arenas instead of one per thread (up to eight per core): each
    // thread that once allocated keeps its own arena's pages, 1.5 MB over the
    // three processes at the inbox. The threads that allocate at once are few.
    { "MALLOC_ARENA_MAX", "2" },
};

// Sets each option's variable that the environment does not already hold (a
// value set by hand wins) and remembers which it set, and limits this
// process's malloc arenas as the web processes' are. Call it first thing,
// before any thread starts.
void export_web_process_options();

// glibc read MALLOC_ARENA_MAX before main: applies the environment's value to
// this process (none when unset or not a positive number).
void limit_malloc_arenas_as_in_environment();

// A launch context for a program the app opens: the variables that
// export_web_process_options set are unset in it.
GObjectPtr<GAppLaunchContext> launch_context_for_opened_program();

} // namespace tarnwell
