// Files the host writes for attachments: a safe base name from the page's
// suggestion, strict base64 of the page's bytes, a private copy to open with
// the desktop's default application, and the single-use tickets that stand
// for the paths the save dialog returned, so the page never names a path.
#pragma once

#include "result.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell {

// The last path component of `suggested`, without control characters or a
// leading dot, at most 200 bytes of UTF-8 (a longer one cut before its
// extension); "attachment" when nothing is left.
std::string safe_file_name(std::string_view suggested);

// Bytes of base64 or base64url text (padding optional, no white space);
// anything else is an error.
Result<std::string> decode_base64(std::string_view text);

enum class FileAccess {
    Private, // 0600: copies kept for opening
    Shared,  // 0644: files the user saved
};

// Writes `bytes` to `path` whole (through a temporary file and a rename, so a
// failed write leaves no half file). Errors carry the system's description.
Result<void> write_file(std::string const& path, std::string_view bytes, FileAccess);

// A private copy of the bytes under the user's cache directory
// ("tarnwell/attachments/<random>/<name>"), for the default application.
Result<std::string> write_private_copy(std::string const& cache_dir, std::string const& name, std::string_view bytes);

struct SaveTarget {
    std::string path;
    std::string file_name;
};

// The save locations the dialog returned, each behind a random ticket that
// can be used once. Shared by the command tasks; thread-safe.
class SaveTargets {
public:
    std::string issue(SaveTarget target);
    std::optional<SaveTarget> take(std::string const& ticket);

private:
    std::mutex m_mutex;
    std::map<std::string, SaveTarget> m_targets;
};

} // namespace tarnwell
