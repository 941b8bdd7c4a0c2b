// The Settings portal's color-scheme answer read in each wrapping the portal
// uses, and GTK's prefer-dark setting for each value.
#include "color_scheme_watch.h"

#include <gtest/gtest.h>

using tarnwell::color_scheme_in;
using tarnwell::prefer_dark_for;

namespace {

struct VariantCase {
    char const* name;
    char const* text; // GVariant text form, parsed without a type
    std::optional<std::uint32_t> scheme;
};

class ColorSchemeIn : public ::testing::TestWithParam<VariantCase> {};

TEST_P(ColorSchemeIn, ReadsTheValueInsideUpToTwoVariants)
{
    GVariant* value = g_variant_parse(nullptr, GetParam().text, nullptr, nullptr, nullptr);
    ASSERT_NE(value, nullptr) << GetParam().text;
    g_variant_ref_sink(value);
    EXPECT_EQ(color_scheme_in(value), GetParam().scheme);
    g_variant_unref(value);
}

INSTANTIATE_TEST_SUITE_P(Answers, ColorSchemeIn,
    ::testing::Values(VariantCase { "bare", "uint32 1", 1u },
        VariantCase { "read_one_and_signal", "<uint32 2>", 2u },
        VariantCase { "read", "<<uint32 0>>", 0u },
        VariantCase { "too_deep", "<<<uint32 1>>>", std::nullopt },
        VariantCase { "not_a_number", "<'prefer-dark'>", std::nullopt },
        VariantCase { "signed", "<int32 1>", std::nullopt }),
    [](auto const& info) { return std::string(info.param.name); });

} // namespace

TEST(ColorSchemeIn, NothingIsNoValue)
{
    EXPECT_EQ(color_scheme_in(nullptr), std::nullopt);
}

TEST(PreferDarkFor, DarkAndLightDecideAndEverythingElseKeepsTheDesktopDefault)
{
    for (bool desktop_default : { false, true }) {
        EXPECT_TRUE(prefer_dark_for(1, desktop_default));
        EXPECT_FALSE(prefer_dark_for(2, desktop_default));
        EXPECT_EQ(prefer_dark_for(0, desktop_default), desktop_default);
        EXPECT_EQ(prefer_dark_for(7, desktop_default), desktop_default);
    }
}
