#include "page_font_lookup.h"

#include <glib.h>

#include <memory>
#include <string_view>

namespace tarnwell {

namespace {

struct PatternFree {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternFree>;

struct FontSetFree {
    void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};
struct ObjectSetFree {
    void operator()(FcObjectSet* set) const { FcObjectSetDestroy(set); }
};

// A pattern for a family name after the configuration's substitutions, the way
// WebKit asks.
PatternPtr substituted(FcConfig* config, std::string_view family)
{
    PatternPtr pattern(FcPatternCreate());
    std::string name(family);
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<FcChar8 const*>(name.c_str()));
    FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    return pattern;
}

PatternPtr best_match(FcConfig* config, FcPattern* pattern)
{
    FcResult result = FcResultNoMatch;
    return PatternPtr(FcFontMatch(config, pattern, &result));
}

std::vector<std::string> family_names(FcPattern* pattern)
{
    std::vector<std::string> names;
    FcChar8* value = nullptr;
    for (int i = 0; pattern && FcPatternGetString(pattern, FC_FAMILY, i, &value) == FcResultMatch; ++i)
        names.emplace_back(reinterpret_cast<char const*>(value));
    return names;
}

bool same_family(std::string_view a, std::string_view b)
{
    return g_ascii_strcasecmp(std::string(a).c_str(), std::string(b).c_str()) == 0;
}

bool names_any(std::vector<std::string> const& families, std::vector<std::string> const& names)
{
    for (auto const& family : families) {
        for (auto const& name : names) {
            if (same_family(family, name))
                return true;
        }
    }
    return false;
}

// The other family names the sans face's fonts carry ("DejaVu Sans Condensed",
// "Fira Sans Medium"...): a fallback family of such a name could prefer another
// face of the sans family, so a pattern that holds one keeps its fallbacks.
std::vector<std::string> other_names_of_faces(FcConfig* config, std::string const& sans_face)
{
    PatternPtr pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<FcChar8 const*>(sans_face.c_str()));
    std::unique_ptr<FcObjectSet, ObjectSetFree> objects(FcObjectSetBuild(FC_FAMILY, nullptr));
    std::unique_ptr<FcFontSet, FontSetFree> fonts(FcFontList(config, pattern.get(), objects.get()));
    std::vector<std::string> names;
    for (int i = 0; fonts && i < fonts->nfont; ++i) {
        for (auto& name : family_names(fonts->fonts[i])) {
            if (!same_family(name, sans_face))
                names.push_back(std::move(name));
        }
    }
    return names;
}

} // namespace

std::optional<std::string> sans_face(FcConfig* config)
{
    auto match = best_match(config, substituted(config, "sans-serif").get());
    auto names = family_names(match.get());
    if (names.empty())
        return std::nullopt;
    return names.front();
}

std::vector<MissingFamily> missing_page_families(FcConfig* config, std::string const& sans_face)
{
    auto other_names = other_names_of_faces(config, sans_face);
    std::vector<MissingFamily> missing;
    for (auto family : page_font_families) {
        auto pattern = substituted(config, family);
        auto faces = family_names(best_match(config, pattern.get()).get());
        bool present = false;
        for (auto const& face : faces)
            present = present || same_family(face, family);
        if (!present)
            missing.push_back({ std::string(family), !names_any(family_names(pattern.get()), other_names) });
    }
    return missing;
}

} // namespace tarnwell
