#include "assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace tarnwell {

namespace {

CompressedAsset const* exact(std::span<CompressedAsset const> table, std::string_view path)
{
    auto it = std::find_if(table.begin(), table.end(), [&](CompressedAsset const& asset) { return asset.path == path; });
    return it == table.end() ? nullptr : &*it;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

CompressedAsset const* find_asset(std::string_view request_path) { return find_asset_in(asset_table(), request_path); }

CompressedAsset const* find_asset_in(std::span<CompressedAsset const> table, std::string_view request_path)
{
    std::string path(request_path);
    // The query and fragment never name a file.
    if (auto cut = path.find_first_of("?#"); cut != std::string::npos)
        path.resize(cut);
    if (path.empty() || path.front() != '/')
        path.insert(path.begin(), '/');

    if (auto* asset = exact(table, path))
        return asset;
    if (auto* asset = exact(table, path + ".html"))
        return asset;
    // "/" and "/dir/" must find their index without a doubled slash.
    if (auto* asset = exact(table, path.back() == '/' ? path + "index.html" : path + "/index.html"))
        return asset;
    return exact(table, "/index.html");
}

std::string_view media_type_for(std::string_view path)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types { {
        { ".html", "text/html" },
        { ".js", "text/javascript" },
        { ".mjs", "text/javascript" },
        { ".css", "text/css" },
        { ".json", "application/json" },
        { ".map", "application/json" },
        { ".svg", "image/svg+xml" },
        { ".png", "image/png" },
        { ".jpg", "image/jpeg" },
        { ".jpeg", "image/jpeg" },
        { ".gif", "image/gif" },
        { ".webp", "image/webp" },
        { ".ico", "image/x-icon" },
        { ".woff", "font/woff" },
        { ".woff2", "font/woff2" },
        { ".txt", "text/plain" },
    } };
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    auto extension = lower(path.substr(dot));
    for (auto const& [suffix, type] : types) {
        if (suffix == extension)
            return type;
    }
    return "application/octet-stream";
}

Result<std::string> brotli_expand(std::span<unsigned char const> packed, std::size_t expected_size)
{
    std::string out(expected_size, '\0');
    size_t size = expected_size;
    auto status = BrotliDecoderDecompress(packed.size(), packed.data(), &size, reinterpret_cast<uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS)
        return make_error("brotli stream is corrupt or larger than recorded");
    if (size != expected_size)
        return make_error("brotli stream expanded to an unexpected size");
    return out;
}

Result<Asset> load_asset(std::string_view request_path)
{
    auto* asset = find_asset(request_path);
    if (!asset)
        return make_error("the asset table holds no document");
    auto body = TRY(brotli_expand({ asset->data, asset->compressed_size }, asset->size).with_prefix(
        std::string("cannot expand ") + std::string(asset->path) + ": "));
    return Asset { std::string(asset->path), std::string(media_type_for(asset->path)), std::move(body) };
}

} // namespace tarnwell
