#include "font_aliases.h"

namespace tarnwell {

namespace {

std::string xml_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

std::string font_alias_config(std::string_view system_config, std::string_view sans_face, std::span<MissingFamily const> missing)
{
    std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n";
    text += "  <include ignore_missing=\"yes\">" + xml_text(system_config) + "</include>\n";
    // The system's rules append its whole sans-serif fallback list (about 90
    // families) to a family they do not know. WebKit's font lookup tells weak
    // families from strong ones by one match per family of the pattern, which
    // made each of the page's font descriptions cost milliseconds. With the
    // sans face aliased strongly in front, the weak fallbacks never decide the
    // match, so a pattern that asks for the family first keeps only it.
    for (auto const& family : missing) {
        if (!family.drop_fallbacks)
            continue;
        text += "  <match target=\"pattern\"><test name=\"family\" qual=\"first\"><string>" + xml_text(family.name)
            + "</string></test><edit name=\"family\" mode=\"assign_replace\" binding=\"strong\"><string>"
            + xml_text(family.name) + "</string></edit></match>\n";
    }
    // A strong alias: WebKit takes a match whose family differs from the one
    // asked for only when the two are strongly aliased.
    for (auto const& family : missing) {
        text += "  <alias binding=\"strong\"><family>" + xml_text(family.name) + "</family><prefer><family>"
            + xml_text(sans_face) + "</family></prefer></alias>\n";
    }
    text += "</fontconfig>\n";
    return text;
}

} // namespace tarnwell
