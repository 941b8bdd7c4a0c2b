#include "network_watch.h"

#include <utility>

namespace tarnwell {

std::optional<bool> AvailabilityChanges::report(bool available)
{
    if (m_last == available)
        return std::nullopt;
    m_last = available;
    return available;
}

NetworkWatch::NetworkWatch(EventSink& events, std::function<void(bool)> on_report)
    : m_events(events)
    , m_on_report(std::move(on_report))
    // The default monitor belongs to GIO; it is borrowed, not owned.
    , m_monitor(g_network_monitor_get_default())
{
    // The state at start is what the page already works with: it is recorded
    // without an event.
    m_changes.report(g_network_monitor_get_network_available(m_monitor));
    m_handler = g_signal_connect(m_monitor, "network-changed",
        G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer self) {
            static_cast<NetworkWatch*>(self)->changed(available != FALSE);
        }),
        this);
}

NetworkWatch::~NetworkWatch()
{
    if (m_handler != 0)
        g_signal_handler_disconnect(m_monitor, m_handler);
}

void NetworkWatch::changed(bool available)
{
    if (auto announce = m_changes.report(available))
        m_events.emit("network-changed", *announce);
    if (m_on_report)
        m_on_report(available);
}

} // namespace tarnwell
