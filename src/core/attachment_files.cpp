#include "attachment_files.h"

#include "glib_ptr.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <openssl/rand.h>

#include <array>

namespace tarnwell {

namespace {

constexpr size_t max_name_bytes = 200;

std::string random_hex(size_t bytes)
{
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
        return {};
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : raw) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

// Cuts at a character boundary so a long name stays valid UTF-8.
std::string cut_utf8(std::string name, size_t limit)
{
    if (name.size() <= limit)
        return name;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    name.resize(end);
    return name;
}

// A long name is cut in its stem, so that it keeps the extension the desktop
// picks its application by ("….pdf" stays a PDF).
std::string shortened_name(std::string name)
{
    if (name.size() <= max_name_bytes)
        return name;
    constexpr size_t max_extension_bytes = 16;
    auto dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot > max_extension_bytes)
        return cut_utf8(std::move(name), max_name_bytes);
    auto extension = name.substr(dot);
    return cut_utf8(name.substr(0, dot), max_name_bytes - extension.size()) + extension;
}

int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+' || c == '-')
        return 62;
    if (c == '/' || c == '_')
        return 63;
    return -1;
}

} // namespace

std::string safe_file_name(std::string_view suggested)
{
    auto slash = suggested.find_last_of("/\\");
    if (slash != std::string_view::npos)
        suggested = suggested.substr(slash + 1);
    std::string name;
    for (char c : suggested) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            continue;
        name += c;
    }
    while (!name.empty() && (name.front() == '.' || name.front() == ' '))
        name.erase(0, 1);
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
        GCharPtr valid(g_utf8_make_valid(name.data(), static_cast<gssize>(name.size())));
        name = valid.get();
    }
    name = shortened_name(std::move(name));
    return name.empty() ? "attachment" : name;
}

Result<std::string> decode_base64(std::string_view text)
{
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    if (text.size() % 4 == 1)
        return make_error("the data is not base64");
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3 + 2);
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int value = base64_value(c);
        if (value < 0)
            return make_error("the data is not base64");
        buffer = (buffer << 6) | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return bytes;
}

Result<void> write_file(std::string const& path, std::string_view bytes, FileAccess access)
{
    GErrorHolder error;
    int mode = access == FileAccess::Private ? 0600 : 0644;
    if (!g_file_set_contents_full(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()),
            G_FILE_SET_CONTENTS_CONSISTENT, mode, error.out()))
        return make_error(error.message());
    return {};
}

Result<std::string> write_private_copy(std::string const& cache_dir, std::string const& name, std::string_view bytes)
{
    auto token = random_hex(12);
    if (token.empty())
        return make_error("no random source");
    GCharPtr folder(g_build_filename(cache_dir.c_str(), "tarnwell", "attachments", token.c_str(), nullptr));
    if (g_mkdir_with_parents(folder.get(), 0700) != 0)
        return make_error(std::string("cannot make a folder for it: ") + g_strerror(errno));
    GCharPtr path(g_build_filename(folder.get(), safe_file_name(name).c_str(), nullptr));
    TRY(write_file(path.get(), bytes, FileAccess::Private));
    return std::string(path.get());
}

std::string SaveTargets::issue(SaveTarget target)
{
    auto ticket = random_hex(16);
    std::lock_guard lock(m_mutex);
    m_targets[ticket] = std::move(target);
    return ticket;
}

std::optional<SaveTarget> SaveTargets::take(std::string const& ticket)
{
    std::lock_guard lock(m_mutex);
    auto found = m_targets.find(ticket);
    if (found == m_targets.end() || ticket.empty())
        return std::nullopt;
    auto target = std::move(found->second);
    m_targets.erase(found);
    return target;
}

} // namespace tarnwell
