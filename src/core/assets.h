// The compiled-in page: a generated table of brotli-compressed files (built by
// tools/embed_assets from Vite's output) and the lookup rule that serves them.
#pragma once

#include "result.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tarnwell {

struct CompressedAsset {
    std::string_view path; // "/index.html", "/assets/index-....js"
    unsigned char const* data;
    std::size_t compressed_size;
    std::size_t size;
};

// Defined by the generated asset table.
std::span<CompressedAsset const> asset_table();

struct Asset {
    std::string path; // the table path that answered the request
    std::string media_type;
    std::string body; // expanded, byte-identical to the page build
};

// The table entry for a request path: the path itself, then with ".html",
// then with "/index.html", then "/index.html". Null only when the table has
// no document at all.
CompressedAsset const* find_asset(std::string_view request_path);
CompressedAsset const* find_asset_in(std::span<CompressedAsset const> table, std::string_view request_path);

// Finds and expands the asset for a request path.
Result<Asset> load_asset(std::string_view request_path);

// Media type by file extension; "application/octet-stream" when unknown.
std::string_view media_type_for(std::string_view path);

// Expands one brotli stream whose expanded size is known.
Result<std::string> brotli_expand(std::span<unsigned char const> packed, std::size_t expected_size);

} // namespace tarnwell
