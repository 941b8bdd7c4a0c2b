#include "web_fonts.h"

#include "font_aliases.h"
#include "glib_ptr.h"
#include "page_font_lookup.h"

#include <fontconfig/fontconfig.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>

namespace tarnwell {

namespace {

Result<std::string> write_config()
{
    if (!FcInit())
        return make_error("fontconfig did not start");
    FcChar8* system_file = FcConfigFilename(nullptr);
    if (!system_file)
        return make_error("no system fontconfig file");
    std::string system_config(reinterpret_cast<char const*>(system_file));
    FcStrFree(system_file);

    auto sans = sans_face(nullptr);
    if (!sans)
        return make_error("no sans-serif face");
    auto missing = missing_page_families(nullptr, *sans);
    auto text = font_alias_config(system_config, *sans, missing);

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
