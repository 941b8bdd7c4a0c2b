#include "mailto_links.h"

#include "launch_arguments.h"

namespace tarnwell {

bool MailtoLinks::offer(std::string link)
{
    if (!is_mailto_link(link))
        return false;
    m_waiting = std::move(link);
    m_events.emit("mailto-link", nullptr);
    return true;
}

std::optional<std::string> MailtoLinks::take()
{
    return std::exchange(m_waiting, std::nullopt);
}

void register_mailto_commands(CommandTable& table, MailtoLinks& links)
{
    table.add("take_mailto_link", CommandMode::Sync, [&links](CommandArgs const&, Responder responder) {
        auto link = links.take();
        responder.resolve(link ? nlohmann::json(*link) : nlohmann::json(nullptr));
    });
}

} // namespace tarnwell
