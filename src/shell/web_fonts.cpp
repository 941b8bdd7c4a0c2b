#include "web_fonts.h"

#include "font_aliases.h"
#include "glib_ptr.h"

#include <fontconfig/fontconfig.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace tarnwell {

namespace {

struct PatternFree {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternFree>;

// The font fontconfig picks for a family name, the way WebKit asks.
PatternPtr best_match(std::string_view family)
{
    PatternPtr pattern(FcPatternCreate());
    std::string name(family);
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<FcChar8 const*>(name.c_str()));
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    return PatternPtr(FcFontMatch(nullptr, pattern.get(), &result));
}

bool has_family(FcPattern* font, std::string_view family)
{
    std::string name(family);
    FcChar8* value = nullptr;
    for (int i = 0; font && FcPatternGetString(font, FC_FAMILY, i, &value) == FcResultMatch; ++i) {
        if (g_ascii_strcasecmp(reinterpret_cast<char const*>(value), name.c_str()) == 0)
            return true;
    }
    return false;
}

Result<std::string> write_config()
{
    if (!FcInit())
        return make_error("fontconfig did not start");
    FcChar8* system_file = FcConfigFilename(nullptr);
    if (!system_file)
        return make_error("no system fontconfig file");
    std::string system_config(reinterpret_cast<char const*>(system_file));
    FcStrFree(system_file);

    auto sans = best_match("sans-serif");
    FcChar8* sans_family = nullptr;
    if (!sans || FcPatternGetString(sans.get(), FC_FAMILY, 0, &sans_family) != FcResultMatch)
        return make_error("no sans-serif face");
    std::vector<std::string> missing;
    for (auto family : page_font_families) {
        if (!has_family(best_match(family).get(), family))
            missing.emplace_back(family);
    }
    auto text = font_alias_config(system_config, reinterpret_cast<char const*>(sans_family), missing);

    GCharPtr dir(g_build_filename(g_get_user_runtime_dir(), "tarnwell", nullptr));
    if (g_mkdir_with_parents(dir.get(), 0700) != 0)
        return make_error(std::string("cannot create ") + dir.get());
    GCharPtr path(g_build_filename(dir.get(), "web-fonts.conf", nullptr));
    GError* error = nullptr;
    if (!g_file_set_contents(path.get(), text.c_str(), static_cast<gssize>(text.size()), &error)) {
        std::string message = error->message;
        g_error_free(error);
        return make_error(message);
    }
    return std::string(path.get());
}

} // namespace

WebFonts WebFonts::start()
{
    return WebFonts(std::async(std::launch::async, write_config));
}

void WebFonts::apply()
{
    if (!m_path.valid())
        return;
    auto path = m_path.get();
    if (path.is_error()) {
        std::fprintf(stderr, "web view fonts: %s; using the system's configuration\n", path.error().message.c_str());
        return;
    }
    g_setenv("FONTCONFIG_FILE", path.value().c_str(), TRUE);
}

} // namespace tarnwell
