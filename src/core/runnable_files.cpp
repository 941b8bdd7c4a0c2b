#include "runnable_files.h"

#include "glib_ptr.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <string>

namespace tarnwell {

namespace {

// Scripts of every language are subclasses of application/x-executable; these
// others are launched by what the desktop registers for them.
constexpr std::array<char const*, 12> k_launched_types {
    "application/x-executable",
    "application/x-sharedlib",
    "application/x-desktop",
    "application/x-ms-dos-executable",
    "application/x-msdownload",
    "application/vnd.microsoft.portable-executable",
    "application/x-msi",
    "application/x-ms-shortcut",
    "application/x-java-archive",
    "application/x-java-jnlp-file",
    "application/vnd.appimage",
    "application/x-iso9660-appimage",
};

// As much of the file as GIO sniffs when it picks the type.
constexpr std::size_t k_sniffed_bytes = 4096;

bool is_launched_type(char const* type)
{
    return std::any_of(k_launched_types.begin(), k_launched_types.end(),
        [type](char const* launched) { return g_content_type_is_a(type, launched); });
}

bool guess_is_launched(std::string const& name, guchar const* data, std::size_t size)
{
    GCharPtr type(g_content_type_guess(name.c_str(), data, size, nullptr));
    return type && is_launched_type(type.get());
}

} // namespace

bool runs_when_opened(std::string_view file_name, std::string_view bytes)
{
    std::string const name(file_name);
    auto const* data = reinterpret_cast<guchar const*>(bytes.data());
    return guess_is_launched(name, nullptr, 0) || guess_is_launched(name, data, std::min(bytes.size(), k_sniffed_bytes));
}

} // namespace tarnwell
