#include "attachment_commands.h"

#include "attachment_files.h"
#include "runnable_files.h"

#include <glib.h>

#include <memory>

namespace tarnwell {

namespace {

std::string base_name(std::string const& path)
{
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The one error form of these commands: "Couldn't save report.pdf: …".
Error failed(std::string_view verb, std::string const& name, std::string const& reason)
{
    return make_error("Couldn't " + std::string(verb) + " " + name + ": " + reason);
}

struct Shared {
    AttachmentServices services;
    SaveTargets targets;
};

void choose_save_path(Shared& shared, CommandArgs const& args, Responder responder)
{
    auto file_name = args.require_string("choose_save_path", "fileName");
    if (!file_name) {
        responder.reject(file_name.error().message);
        return;
    }
    shared.services.choose_save_path(safe_file_name(file_name.value()),
        [&shared, responder](std::optional<std::string> path) mutable {
            if (!path) {
                responder.resolve(nullptr);
                return;
            }
            auto name = base_name(*path);
            auto ticket = shared.targets.issue({ *path, name });
            responder.resolve({ { "ticket", ticket }, { "fileName", name } });
        });
}

Result<void> save_attachment(Shared& shared, CommandArgs const& args)
{
    auto ticket = TRY(args.require_string("save_attachment", "ticket"));
    auto data = TRY(args.require_string("save_attachment", "data"));
    // Only a path the dialog returned, and only once.
    auto target = shared.targets.take(ticket);
    if (!target)
        return make_error("Couldn't save the attachment: its save location was not chosen in the save dialog");
    auto bytes = decode_base64(data);
    if (!bytes)
        return failed("save", target->file_name, bytes.error().message);
    auto written = write_file(target->path, bytes.value(), FileAccess::Shared);
    if (!written)
        return failed("save", target->file_name, written.error().message);
    return {};
}

Result<void> open_attachment(Shared& shared, CommandArgs const& args)
{
    auto file_name = safe_file_name(TRY(args.require_string("open_attachment", "fileName")));
    auto data = TRY(args.require_string("open_attachment", "data"));
    auto bytes = decode_base64(data);
    if (!bytes)
        return failed("open", file_name, bytes.error().message);
    // A mail may carry a program dressed as a document; the default
    // application for a program's type runs it, so it is only ever saved.
    if (runs_when_opened(file_name, bytes.value()))
        return failed("open", file_name, "it could run as a program; save it instead to look at it");
    auto path = write_private_copy(shared.services.cache_dir, file_name, bytes.value());
    if (!path)
        return failed("open", file_name, path.error().message);
    auto opened = shared.services.open_file(path.value());
    if (!opened)
        return failed("open", file_name, opened.error().message);
    return {};
}

} // namespace

void register_attachment_commands(CommandTable& table, AppContext&, AttachmentServices services)
{
    // Lives as long as the table's handlers, which hold it.
    auto shared = std::make_shared<Shared>();
    shared->services = std::move(services);
    table.add("choose_save_path", CommandMode::Async, [shared](CommandArgs const& args, Responder responder) {
        choose_save_path(*shared, args, std::move(responder));
    });
    table.add("save_attachment", CommandMode::Async, [shared](CommandArgs const& args, Responder responder) {
        responder.answer(save_attachment(*shared, args));
    });
    table.add("open_attachment", CommandMode::Async, [shared](CommandArgs const& args, Responder responder) {
        responder.answer(open_attachment(*shared, args));
    });
}

} // namespace tarnwell
