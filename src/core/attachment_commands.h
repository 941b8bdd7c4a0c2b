// The attachment commands of the bridge: choose_save_path (the save dialog,
// answered with a ticket for the chosen path), save_attachment (writes the
// page's bytes to a ticket's path) and open_attachment (a private copy opened
// with the desktop's default application). The page never names a path.
#pragma once

#include "app_context.h"
#include "commands.h"

#include <functional>
#include <optional>
#include <string>

namespace tarnwell {

// Called once with the path the user chose, or nothing when the dialog was
// cancelled; from any thread.
using SavePathAnswer = std::function<void(std::optional<std::string>)>;

struct AttachmentServices {
    // Shows the save dialog with `suggested_name` as the file name.
    std::function<void(std::string const& suggested_name, SavePathAnswer)> choose_save_path;
    // Opens a local file with the desktop's default application for its type.
    std::function<Result<void>(std::string const& path)> open_file;
    // The user's cache directory; private copies for opening go under it.
    std::string cache_dir;
};

void register_attachment_commands(CommandTable&, AppContext&, AttachmentServices);

} // namespace tarnwell
