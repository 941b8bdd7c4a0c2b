// What command modules get at registration: the runtime, the event sink, the
// settings and the shared IdleStopFlag. Owned by the shell for the whole run.
#pragma once

#include "event_sink.h"
#include "idle_stop_flag.h"
#include "runtime.h"
#include "settings.h"

namespace tarnwell {

struct AppContext {
    Runtime& runtime;
    EventSink& events;
    Settings const& settings;
    IdleStopFlag stop_flag;
};

} // namespace tarnwell
