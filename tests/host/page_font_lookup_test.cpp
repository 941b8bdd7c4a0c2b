#include "font_aliases.h"
#include "page_font_lookup.h"

#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwell {
namespace {

struct ConfigFree {
    void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
using ConfigPtr = std::unique_ptr<FcConfig, ConfigFree>;
struct PatternFree {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternFree>;

struct SansFolder {
    std::string family;
    std::filesystem::path folder;
};

// The folder of the machine's sans-serif face, so that the tests' own
// configurations have real fonts without depending on the machine's rules.
std::optional<SansFolder> machine_sans_folder()
{
    PatternPtr pattern(FcNameParse(reinterpret_cast<FcChar8 const*>("sans-serif")));
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    PatternPtr match(FcFontMatch(nullptr, pattern.get(), &result));
    FcChar8* family = nullptr;
    FcChar8* file = nullptr;
    if (!match || FcPatternGetString(match.get(), FC_FAMILY, 0, &family) != FcResultMatch
        || FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch)
        return std::nullopt;
    return SansFolder { reinterpret_cast<char const*>(family), std::filesystem::path(reinterpret_cast<char const*>(file)).parent_path() };
}

std::vector<std::string> families_of(FcPattern* pattern)
{
    std::vector<std::string> names;
    FcChar8* value = nullptr;
    for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &value) == FcResultMatch; ++i)
        names.emplace_back(reinterpret_cast<char const*>(value));
    return names;
}

// A family name that a font of the sans family carries besides its own
// ("DejaVu Sans Condensed"), if there is one.
std::optional<std::string> other_name_of_sans_faces(FcConfig* config, std::string const& sans)
{
    PatternPtr pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<FcChar8 const*>(sans.c_str()));
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts = FcFontList(config, pattern.get(), objects);
    FcObjectSetDestroy(objects);
    std::optional<std::string> other;
    for (int i = 0; fonts && i < fonts->nfont && !other; ++i) {
        for (auto const& name : families_of(fonts->fonts[i])) {
            if (g_ascii_strcasecmp(name.c_str(), sans.c_str()) != 0)
                other = name;
        }
    }
    if (fonts)
        FcFontSetDestroy(fonts);
    return other;
}

class PageFontLookup : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto sans = machine_sans_folder();
        if (!sans)
            GTEST_SKIP() << "no sans-serif face on this machine";
        m_sans = *sans;
        char name[] = "/tmp/tarnwell-fonts-XXXXXX";
        m_dir = g_mkdtemp(name);
    }

    void TearDown() override
    {
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir);
    }

    // A system configuration with the usual shape: a family that names no
    // generic one gets `sans-serif` last, and `sans-serif` prefers the sans
    // face, then families this system lacks and `extra`.
    std::string write_system(std::string const& extra)
    {
        auto path = m_dir / "fonts.conf";
        std::ofstream(path) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n"
                            << "  <dir>" << m_sans.folder.string() << "</dir>\n"
                            << "  <cachedir>" << (m_dir / "cache").string() << "</cachedir>\n"
                            << "  <match target=\"pattern\">\n"
                            << "    <test qual=\"all\" name=\"family\" compare=\"not_eq\"><string>sans-serif</string></test>\n"
                            << "    <test qual=\"all\" name=\"family\" compare=\"not_eq\"><string>serif</string></test>\n"
                            << "    <test qual=\"all\" name=\"family\" compare=\"not_eq\"><string>monospace</string></test>\n"
                            << "    <edit name=\"family\" mode=\"append_last\"><string>sans-serif</string></edit>\n"
                            << "  </match>\n"
                            << "  <alias><family>sans-serif</family><prefer><family>" << m_sans.family
                            << "</family><family>Nimbus Sans Missing</family><family>Arial Missing</family>" << extra
                            << "</prefer></alias>\n</fontconfig>\n";
        return path.string();
    }

    ConfigPtr load(std::string const& text, std::string const& file_name)
    {
        auto path = m_dir / file_name;
        std::ofstream(path) << text;
        ConfigPtr config(FcConfigCreate());
        EXPECT_TRUE(FcConfigParseAndLoad(config.get(), reinterpret_cast<FcChar8 const*>(path.c_str()), FcTrue));
        EXPECT_TRUE(FcConfigBuildFonts(config.get()));
        return config;
    }

    SansFolder m_sans;
    std::filesystem::path m_dir;
};

TEST_F(PageFontLookup, MissingFamiliesDropTheirFallbacksUnlessOneNamesAFaceOfTheSansFamily)
{
    auto system_file = write_system("");
    auto system = load("<fontconfig><include>" + system_file + "</include></fontconfig>", "plain.conf");
    ASSERT_EQ(sans_face(system.get()), m_sans.family);
    auto missing = missing_page_families(system.get(), m_sans.family);
    ASSERT_FALSE(missing.empty());
    EXPECT_EQ(missing.front().name, "-apple-system");
    for (auto const& family : missing)
        EXPECT_TRUE(family.drop_fallbacks) << family.name;

    auto other = other_name_of_sans_faces(system.get(), m_sans.family);
    if (!other)
        GTEST_SKIP() << "the sans face's fonts carry no other family name";
    auto with_other = write_system("<family>" + *other + "</family>");
    auto config = load("<fontconfig><include>" + with_other + "</include></fontconfig>", "other.conf");
    for (auto const& family : missing_page_families(config.get(), m_sans.family))
        EXPECT_FALSE(family.drop_fallbacks) << family.name;
}

TEST_F(PageFontLookup, DroppedFallbacksLeaveTheFacesMatchedAsTheyWere)
{
    auto system_file = write_system("");
    auto system = load("<fontconfig><include>" + system_file + "</include></fontconfig>", "plain.conf");
    auto missing = missing_page_families(system.get(), m_sans.family);
    auto kept = missing;
    for (auto& family : kept)
        family.drop_fallbacks = false;
    auto dropping = load(font_alias_config(system_file, m_sans.family, missing), "dropping.conf");
    auto keeping = load(font_alias_config(system_file, m_sans.family, kept), "keeping.conf");

    auto match = [](FcConfig* config, std::string const& family, int weight, int slant) {
        PatternPtr pattern(FcPatternCreate());
        FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<FcChar8 const*>(family.c_str()));
        FcPatternAddInteger(pattern.get(), FC_WEIGHT, weight);
        FcPatternAddInteger(pattern.get(), FC_SLANT, slant);
        FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
        FcDefaultSubstitute(pattern.get());
        FcResult result = FcResultNoMatch;
        PatternPtr font(FcFontMatch(config, pattern.get(), &result));
        FcChar8* file = nullptr;
        int index = 0;
        if (font) {
            FcPatternGetString(font.get(), FC_FILE, 0, &file);
            FcPatternGetInteger(font.get(), FC_INDEX, 0, &index);
        }
        return std::pair { families_of(pattern.get()), std::string(file ? reinterpret_cast<char const*>(file) : "") + "#" + std::to_string(index) };
    };
    for (auto const& family : missing) {
        for (int weight : { FC_WEIGHT_REGULAR, FC_WEIGHT_MEDIUM, FC_WEIGHT_DEMIBOLD, FC_WEIGHT_BOLD }) {
            for (int slant : { FC_SLANT_ROMAN, FC_SLANT_ITALIC }) {
                auto [short_list, face] = match(dropping.get(), family.name, weight, slant);
                auto [long_list, face_before] = match(keeping.get(), family.name, weight, slant);
                EXPECT_EQ(face, face_before) << family.name << " " << weight << " " << slant;
                EXPECT_EQ(short_list, (std::vector<std::string> { m_sans.family, family.name }));
                EXPECT_GT(long_list.size(), short_list.size());
            }
        }
    }
}

} // namespace
} // namespace tarnwell
