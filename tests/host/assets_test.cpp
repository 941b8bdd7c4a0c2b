// The compiled-in page: the lookup rule over a table, and the real table
// against the page build it was generated from.
#include "assets.h"

#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

using namespace tarnwell;
namespace fs = std::filesystem;

namespace {

// Checks how a request path is matched to a compressed asset, how that asset is expanded, and
// whether the table built into the program equals the page build on disk. The lookup cases use a
// small table compressed on the spot, which the suite fills once and every case shares. The later
// cases read the real table through load_asset and need the build directory named by
// TARNWELL_PAGE_OUT.
struct Packed {
    std::string path;
    std::vector<unsigned char> bytes;
    size_t size;
};

Packed pack(std::string path, std::string const& content)
{
    // The buffer is sized for the worst case, as the encoder fails when its output does not fit.
    // `size` goes in as the capacity and comes back as the length written, to which the buffer is
    // then cut.
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(content.size()) + 16);
    size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
        reinterpret_cast<uint8_t const*>(content.data()), &size, out.data()));
    out.resize(size);
    // The third value is the length before compression, which brotli_expand needs as the expected
    // size.
    return { std::move(path), std::move(out), content.size() };
}

std::string read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

struct LookupCase {
    char const* request;
    char const* served;
};

class AssetLookup : public testing::TestWithParam<LookupCase> {
protected:
    static void SetUpTestSuite()
    {
        // The table entries point into the packed files, so all packing is finished before the
        // first entry is made, and s_packed must not change afterwards.
        for (auto const* path : { "/index.html", "/about.html", "/docs/index.html", "/assets/app.js" })
            s_packed.push_back(pack(path, std::string("content of ") + path));
        for (auto const& file : s_packed)
            s_table.push_back({ file.path, file.bytes.data(), file.bytes.size(), file.size });
    }

    static inline std::vector<Packed> s_packed;
    static inline std::vector<CompressedAsset> s_table;
};

} // namespace

TEST_P(AssetLookup, FollowsTheFallbackOrder)
{
    auto const& [request, served] = GetParam();
    auto* asset = find_asset_in(s_table, request);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->path, served);
}

// Each pair is a request and the path it must resolve to. "/about" is not in the table, but
// "/about.html" is, so the second step answers. "/ABOUT" matches at no step because case counts,
// and so it ends at the document.
INSTANTIATE_TEST_SUITE_P(Rule, AssetLookup,
    testing::Values(
        // The path itself.
        LookupCase { "/assets/app.js", "/assets/app.js" },
        LookupCase { "/about.html", "/about.html" },
        // Then with ".html".
        LookupCase { "/about", "/about.html" },
        // Then with "/index.html", also for a trailing slash.
        LookupCase { "/docs", "/docs/index.html" },
        LookupCase { "/docs/", "/docs/index.html" },
        LookupCase { "/", "/index.html" },
        LookupCase { "", "/index.html" },
        // Then the document.
        LookupCase { "/favicon.svg", "/index.html" },
        LookupCase { "/assets/missing.js", "/index.html" },
        LookupCase { "/ABOUT", "/index.html" },
        // A query never names a file.
        LookupCase { "/assets/app.js?v=2", "/assets/app.js" }));

// With no entries even the last fallback finds nothing, so the result is null, and a caller with
// its own table has to allow for that.
TEST(AssetLookup, AnEmptyTableHasNoDocument)
{
    EXPECT_EQ(find_asset_in({}, "/index.html"), nullptr);
}

TEST(MediaType, FollowsTheExtension)
{
    struct Case {
        char const* path;
        // The upper-case "/logo.SVG" shows that case is ignored, and "/dir.d/noextension" that a
        // dot in a directory name is not taken for an extension. Unknown or absent extensions give
        // the generic binary type.
        char const* type;
    } const cases[] = {
        { "/index.html", "text/html" },
        { "/assets/index-Czmcaxn4.js", "text/javascript" },
        { "/assets/index-DMu6_Lip.css", "text/css" },
        { "/logo.SVG", "image/svg+xml" },
        { "/font.woff2", "font/woff2" },
        { "/data.bin", "application/octet-stream" },
        { "/dir.d/noextension", "application/octet-stream" },
    };
    for (auto const& [path, type] : cases)
        EXPECT_EQ(media_type_for(path), type) << path;
}

TEST(BrotliExpand, RefusesACorruptStream)
{
    auto packed = pack("/x", std::string(4000, 'x'));
    // Half the stream ends before the data is complete. The second check uses an intact stream of
    // five bytes with a stated size of four, so a wrong length has to be refused as well.
    packed.bytes.resize(packed.bytes.size() / 2);
    EXPECT_TRUE(brotli_expand(packed.bytes, packed.size).is_error());
    auto whole = pack("/x", "hello");
    EXPECT_TRUE(brotli_expand(whole.bytes, 4).is_error());
}

// The real table holds exactly the page build: the document, with the style
// sheet and its first script inside it, and the page's script, expanded byte for
// byte as Vite wrote them.
TEST(CompiledAssets, ServeThePageBuildUnchanged)
{
    fs::path build = TARNWELL_PAGE_OUT;
    std::vector<std::string> on_disk;
    for (auto const& entry : fs::recursive_directory_iterator(build)) {
        if (entry.is_regular_file())
            on_disk.push_back("/" + fs::relative(entry.path(), build).generic_string());
    }
    // Directory iteration has no defined order, so the disk list is sorted. The table's list is
    // compared as it stands, which means the table itself must be in path order, with no file
    // missing or added.
    std::sort(on_disk.begin(), on_disk.end());

    std::vector<std::string> in_table;
    for (auto const& asset : asset_table())
        in_table.emplace_back(asset.path);
    EXPECT_EQ(in_table, on_disk);

    for (auto const& path : on_disk) {
        auto served = load_asset(path);
        ASSERT_FALSE(served.is_error()) << served.error().message;
        EXPECT_EQ(served.value().path, path);
        // EXPECT_TRUE keeps whole file contents out of the failure message. The leading slash is
        // cut because joining an absolute path would discard the build directory.
        EXPECT_TRUE(served.value().body == read_file(build / path.substr(1))) << path << " differs from the build";
    }
    // Asserted before indexing. In sorted order the script under "/assets/" comes ahead of
    // "/index.html".
    ASSERT_EQ(on_disk.size(), 2u);
    EXPECT_TRUE(on_disk[0].starts_with("/assets/") && on_disk[0].ends_with(".js")) << on_disk[0];
    EXPECT_EQ(on_disk[1], "/index.html");
}

TEST(CompiledAssets, DocumentHoldsItsStyleAndFirstScript)
{
    auto document = load_asset("/index.html");
    ASSERT_FALSE(document.is_error());
    auto const& html = document.value().body;
    EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
    EXPECT_NE(html.find("<title>Tarnwell</title>"), std::string::npos);
    EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
    EXPECT_NE(html.find("width=device-width, initial-scale=1.0"), std::string::npos);
    // The style sheet and the first script are in the document; the first script
    // names the page's script, which it loads.
    EXPECT_NE(html.find("<script data-main=\"/assets/"), std::string::npos);
    EXPECT_NE(html.find("<style>"), std::string::npos);
    // No src or href may point into "/assets/", so the page needs no separate fetch for its style
    // or first script. The loop below still wants each asset's path in quotes somewhere in the
    // document, since the first script has to name what it loads.
    EXPECT_EQ(html.find("src=\"/assets/"), std::string::npos);
    EXPECT_EQ(html.find("href=\"/assets/"), std::string::npos);
    for (auto const& asset : asset_table()) {
        if (asset.path.starts_with("/assets/"))
            EXPECT_NE(html.find("\"" + std::string(asset.path) + "\""), std::string::npos) << asset.path;
    }
}

// The answer's path and media type are those of the document, not of the request: "/favicon.svg"
// comes back as text/html.
TEST(CompiledAssets, MissingPathsAnswerTheDocument)
{
    for (auto const* request : { "/favicon.svg", "/mailbox/inbox", "/" }) {
        auto served = load_asset(request);
        ASSERT_FALSE(served.is_error());
        EXPECT_EQ(served.value().path, "/index.html") << request;
        EXPECT_EQ(served.value().media_type, "text/html");
    }
}
