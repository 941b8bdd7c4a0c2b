#include "font_aliases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwell {
namespace {

TEST(FontAliases, IncludesTheSystemConfigurationAndAliasesEachMissingFamily)
{
    std::vector<MissingFamily> missing { { "-apple-system" }, { "Segoe UI" } };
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

TEST(FontAliases, DropsTheFallbacksOfAFamilyAskedForFirstOnlyWhereAllowed)
{
    std::vector<MissingFamily> missing { { "-apple-system", true }, { "Segoe UI", false } };
    auto text = font_alias_config("/etc/fonts/fonts.conf", "DejaVu Sans", missing);
    auto drop = text.find("<match target=\"pattern\"><test name=\"family\" qual=\"first\"><string>-apple-system</string></test>"
                          "<edit name=\"family\" mode=\"assign_replace\" binding=\"strong\"><string>-apple-system</string></edit></match>");
    ASSERT_NE(drop, std::string::npos);
    // After the system's rules, which append the fallbacks, and before the
    // alias puts the sans face in front.
    EXPECT_LT(text.find("<include"), drop);
    EXPECT_LT(drop, text.find("<alias binding=\"strong\"><family>-apple-system</family>"));
    EXPECT_EQ(text.find("<string>Segoe UI</string>"), std::string::npos);
    EXPECT_NE(text.find("<alias binding=\"strong\"><family>Segoe UI</family>"), std::string::npos);
}

TEST(FontAliases, EscapesNamesAndPathsForXml)
{
    std::vector<MissingFamily> missing { { "A&B <Sans>", true } };
    auto text = font_alias_config("/home/x/\"fonts\".conf", "Fancy & Sans", missing);
    EXPECT_NE(text.find("/home/x/&quot;fonts&quot;.conf"), std::string::npos);
    EXPECT_NE(text.find("<family>A&amp;B &lt;Sans&gt;</family>"), std::string::npos);
    EXPECT_NE(text.find("<string>A&amp;B &lt;Sans&gt;</string>"), std::string::npos);
    EXPECT_NE(text.find("<family>Fancy &amp; Sans</family>"), std::string::npos);
    EXPECT_EQ(text.find("A&B"), std::string::npos);
}

} // namespace
} // namespace tarnwell
