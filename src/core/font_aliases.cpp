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

std::string font_alias_config(std::string_view system_config, std::string_view sans_face, std::span<std::string const> missing)
{
    std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n";
    text += "  <include ignore_missing=\"yes\">" + xml_text(system_config) + "</include>\n";
    // A strong alias: WebKit takes a match whose family differs from the one
    // asked for only when the two are strongly aliased.
    for (auto const& family : missing) {
        text += "  <alias binding=\"strong\"><family>" + xml_text(family) + "</family><prefer><family>"
            + xml_text(sans_face) + "</family></prefer></alias>\n";
    }
    text += "</fontconfig>\n";
    return text;
}

} // namespace tarnwell
