// Tells the page when the desktop's network comes and goes: GLib's network
// monitor reports every change of the routing table, and each change of
// availability becomes one "network-changed" event (true: it came back).
// Every report, also one of routes alone (another Wi-Fi, a cable plugged in),
// goes to the report listener: a connection may have been cut by it.
#pragma once

#include "event_sink.h"

#include <gio/gio.h>

#include <functional>
#include <optional>

namespace tarnwell {

// Which reports are worth an event: the first one, then only a change.
class AvailabilityChanges {
public:
    // The availability to announce for this report, or nothing.
    std::optional<bool> report(bool available);

private:
    std::optional<bool> m_last;
};

class NetworkWatch {
public:
    // Watches the default monitor until destroyed; main thread only.
    explicit NetworkWatch(EventSink& events, std::function<void(bool available)> on_report = {});
    ~NetworkWatch();

    NetworkWatch(NetworkWatch const&) = delete;
    NetworkWatch& operator=(NetworkWatch const&) = delete;

private:
    void changed(bool available);

    EventSink& m_events;
    std::function<void(bool)> m_on_report;
    GNetworkMonitor* m_monitor { nullptr };
    gulong m_handler { 0 };
    AvailabilityChanges m_changes;
};

} // namespace tarnwell
