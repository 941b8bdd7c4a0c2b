#include "http_client.h"
#include "token_endpoint_double.h"

#include <gtest/gtest.h>

using namespace tarnwell;

namespace {

TEST(FormEncoding, KeepsOrderAndEncodesLikeHtmlForms)
{
    EXPECT_EQ(form_encode({ { "b", "x y" }, { "a", "~/+&=é" }, { "scope", "https://mail.google.com/ openid" } }),
        "b=x+y&a=%7E%2F%2B%26%3D%C3%A9&scope=https%3A%2F%2Fmail.google.com%2F+openid");
    EXPECT_EQ(form_encode_component("AZaz09*-._"), "AZaz09*-._");
}

TEST(FormEncoding, DecodesPercentAndPlusAndLeavesStrayPercent)
{
    EXPECT_EQ(form_decode_component("4%2F0A+b%3d"), "4/0A b=");
    EXPECT_EQ(form_decode_component("100%"), "100%");
    EXPECT_EQ(form_decode_component("%zz%4"), "%zz%4");
}

struct Utf8Case {
    char const* name;
    std::string bytes;
    std::string text;
};

class LossyUtf8 : public testing::TestWithParam<Utf8Case> { };

TEST_P(LossyUtf8, ReplacesEachInvalidSequence)
{
    EXPECT_EQ(decode_utf8_lossy(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Sequences, LossyUtf8,
    testing::Values(Utf8Case { "valid", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xA5", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xA5" },
        Utf8Case { "lone_continuation", "a\x80" "b", "a\xEF\xBF\xBD" "b" },
        Utf8Case { "truncated_at_end", "a\xE2\x82", "a\xEF\xBF\xBD" },
        Utf8Case { "truncated_before_ascii", "\xF0\x9F" "x", "\xEF\xBF\xBD" "x" },
        Utf8Case { "overlong", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD" },
        Utf8Case { "surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
        Utf8Case { "past_max", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" }),
    [](auto const& info) { return std::string(info.param.name); });

} // namespace

TEST(PostForm, AnAnswerPastTheBoundIsAbandoned)
{
    using namespace tarnwell::testing_support;
    TokenEndpointDouble endpoint([](RecordedRequest const&) { return ScriptedReply { 200, std::string(3 << 20, 'x') }; });
    auto answer = tarnwell::post_form(endpoint.base() + "/token", { { "a", "b" } });
    ASSERT_TRUE(answer.is_error());
    EXPECT_EQ(answer.error().message, "the answer is longer than 1048576 bytes");

    auto small = tarnwell::post_form(endpoint.base() + "/token", { { "a", "b" } }, { .max_body_bytes = 4u << 20 });
    ASSERT_FALSE(small.is_error()) << small.error().message;
    EXPECT_EQ(small.value().body.size(), 3u << 20);
}
