// Whether a file handed to the desktop's default application could run as a
// program: the desktop picks the handler by content type, and for some types
// the handler is a launcher (a desktop entry), a loader (Wine, Java) or the
// file itself. Such attachments are saved, never opened from the app.
#pragma once

#include <string_view>

namespace tarnwell {

// True when the content type GIO gives `file_name` alone, or `file_name` with
// its first bytes `bytes`, is a program, a script, a desktop entry or a
// package a runtime launches (.exe, .msi, .jar, .jnlp, AppImage).
bool runs_when_opened(std::string_view file_name, std::string_view bytes);

} // namespace tarnwell
