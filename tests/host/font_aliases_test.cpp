#include "font_aliases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwell {
namespace {

TEST(FontAliases, IncludesTheSystemConfigurationAndAliasesEachMissingFamily)
{
    std::vector<std::string> missing { "-apple-system", "Segoe UI" };
    auto text = font_alias_config("/etc/fonts/fonts.conf", "DejaVu Sans", missing);
    EXPECT_NE(text.find("<include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>"), std::string::npos);
    EXPECT_NE(text.find("<alias binding=\"strong\"><family>-apple-system</family><prefer><family>DejaVu Sans</family></prefer></alias>"),
        std::string::npos);
    EXPECT_NE(text.find("<family>Segoe UI</family>"), std::string::npos);
    EXPECT_EQ(text.find("BlinkMacSystemFont"), std::string::npos);
}

TEST(FontAliases, NothingMissingLeavesOnlyTheSystemConfiguration)
{
    auto text = font_alias_config("/etc/fonts/fonts.conf", "DejaVu Sans", {});
    EXPECT_EQ(text.find("<alias"), std::string::npos);
    EXPECT_NE(text.find("</fontconfig>"), std::string::npos);
}

TEST(FontAliases, EscapesNamesAndPathsForXml)
{
    std::vector<std::string> missing { "A&B <Sans>" };
    auto text = font_alias_config("/home/x/\"fonts\".conf", "Fancy & Sans", missing);
    EXPECT_NE(text.find("/home/x/&quot;fonts&quot;.conf"), std::string::npos);
    EXPECT_NE(text.find("<family>A&amp;B &lt;Sans&gt;</family>"), std::string::npos);
    EXPECT_NE(text.find("<family>Fancy &amp; Sans</family>"), std::string::npos);
    EXPECT_EQ(text.find("A&B"), std::string::npos);
}

} // namespace
} // namespace tarnwell
