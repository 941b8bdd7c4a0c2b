// The native save dialog for attachments: the desktop's file chooser (through
// the portal when there is one), opened on the user's Downloads folder with
// the attachment's name, asking before it replaces a file.
#pragma once

#include "attachment_commands.h"
#include "web_view.h"

#include <string>

namespace tarnwell {

// Where the dialog opens: the XDG Downloads directory, else the home folder.
std::string downloads_folder();

// Shows the dialog on the main thread (callable from any thread) and answers
// once. Under --automation with TARNWELL_AUTOMATION_SAVE_DIR set, the dialog
// is answered at once with that folder and the suggested name, so end-to-end
// tests can save; a normal start never reads that setting.
void choose_save_path_with_dialog(std::string const& suggested_name, SavePathAnswer answer,
    Automation automation, std::string const& automation_save_dir);

// Opens a local file with the desktop's default application for its type.
Result<void> open_file_with_default_application(std::string const& path);

} // namespace tarnwell
