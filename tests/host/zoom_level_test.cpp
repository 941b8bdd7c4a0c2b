// The argument of `set_zoom_level`.
#include "zoom_level.h"

#include <gtest/gtest.h>

using namespace tarnwell;
using nlohmann::json;

namespace {

// Both ends of the range are accepted, and fractions are kept: 67.5 percent gives 0.675.
TEST(ZoomLevel, TakesPercentFrom50To300AsAFactor)
{
    struct Case {
        json percent;
        double factor;
    } const cases[] = { { 100, 1.0 }, { 50, 0.5 }, { 300, 3.0 }, { 125, 1.25 }, { 67.5, 0.675 } };
    for (auto const& c : cases) {
        auto factor = zoom_factor_from(CommandArgs(json { { "percent", c.percent } }));
        // Stops the test on an error, so `value()` is read only from a successful result.
        ASSERT_FALSE(factor.is_error()) << factor.error().message;
        EXPECT_DOUBLE_EQ(factor.value(), c.factor);
    }
}

TEST(ZoomLevel, RefusesOtherValuesNamingTheKey)
{
    struct Case {
        // Holds the whole args, not just the percent, so a row can leave the key out. Null args
        // count as a missing key, whereas a null `percent` is a wrong type, as is the string
        // "150".
        json args;
        std::string error;
    } const cases[] = {
        { json::object(), "missing required key" },
        { json(nullptr), "missing required key" },
        { json { { "percent", "150" } }, "expected a number" },
        { json { { "percent", nullptr } }, "expected a number" },
        { json { { "percent", 49.9 } }, "must be between 50 and 300" },
        { json { { "percent", 301 } }, "must be between 50 and 300" },
        { json { { "percent", -100 } }, "must be between 50 and 300" },
    };
    for (auto const& c : cases) {
        auto factor = zoom_factor_from(CommandArgs(c.args));
        ASSERT_TRUE(factor.is_error()) << c.args.dump();
        // Compares the full text, so rewording the prefix or any `error` tail breaks this test.
        EXPECT_EQ(factor.error().message, "invalid args `percent` for command `set_zoom_level`: " + c.error);
    }
}

} // namespace
