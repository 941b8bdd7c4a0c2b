// What command modules get at registration: the runtime, the event sink and
// the settings. Owned by the shell for the whole run.
#pragma once

#include "event_sink.h"
#include "runtime.h"
#include "settings.h"

namespace tarnwell {

struct AppContext {
    Runtime& runtime;
    EventSink& events;
    Settings const& settings;
};

} // namespace tarnwell
