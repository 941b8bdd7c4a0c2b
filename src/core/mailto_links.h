// mailto: links handed to the program, from its own command line or from a
// second launch through the desktop bus. The last link waits until the page
// takes it with `take_mailto_link`, so a link that arrives while the user is
// signed out opens once the signed-in screen is up. Main thread only.
#pragma once

#include "commands.h"
#include "event_sink.h"

#include <optional>
#include <string>

namespace tarnwell {

class MailtoLinks {
public:
    explicit MailtoLinks(EventSink& events) : m_events(events) {}

    // Keeps the link (a newer one replaces a waiting one) and tells the page
    // with `mailto-link`. Anything that is no mailto: link is dropped; the
    // result says whether the link was kept.
    bool offer(std::string link);

    // The waiting link, once.
    std::optional<std::string> take();

private:
    EventSink& m_events;
    std::optional<std::string> m_waiting;
};

// Registers `take_mailto_link` (no arguments; synchronous): the waiting link or null.
void register_mailto_commands(CommandTable&, MailtoLinks&);

} // namespace tarnwell
