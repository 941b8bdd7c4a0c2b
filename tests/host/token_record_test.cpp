#include "token_record.h"

#include <gtest/gtest.h>

using namespace tarnwell;

namespace {

struct WrittenCase {
    char const* name;
    TokenData record;
    char const* text;
};

class TokenRecordWritten : public testing::TestWithParam<WrittenCase> { };

TEST_P(TokenRecordWritten, IsByteExactAndReadsBack)
{
    auto const& row = GetParam();
    EXPECT_EQ(write_token_record(row.record), row.text);
    auto read = read_token_record(row.text);
    ASSERT_FALSE(read.is_error()) << read.error().message;
    EXPECT_EQ(read.value(), row.record);
}

INSTANTIATE_TEST_SUITE_P(Forms, TokenRecordWritten,
    testing::Values(
        WrittenCase { "with_refresh_token", { "ya29.a0", "1//0g-r", 1700000000123 },
            R"({"access_token":"ya29.a0","refresh_token":"1//0g-r","expires_at":1700000000123})" },
        WrittenCase { "without_refresh_token", { "ya29.a0", std::nullopt, 0 },
            R"({"access_token":"ya29.a0","refresh_token":null,"expires_at":0})" },
        WrittenCase { "largest_expiry", { "a", std::nullopt, 18446744073709551615ull },
            R"({"access_token":"a","refresh_token":null,"expires_at":18446744073709551615})" },
        WrittenCase { "escaping", { "q\"b\\s/\n\t\x01", "é€", 5 },
            "{\"access_token\":\"q\\\"b\\\\s/\\n\\t\\u0001\",\"refresh_token\":\"é€\",\"expires_at\":5}" }),
    [](auto const& info) { return std::string(info.param.name); });

struct ReadCase {
    char const* name;
    char const* text;
    TokenData expected;
};

class TokenRecordAccepted : public testing::TestWithParam<ReadCase> { };

TEST_P(TokenRecordAccepted, Loads)
{
    auto read = read_token_record(GetParam().text);
    ASSERT_FALSE(read.is_error()) << read.error().message;
    EXPECT_EQ(read.value(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(ReadForm, TokenRecordAccepted,
    testing::Values(
        ReadCase { "extra_keys", R"({"scope":"x","access_token":"a","nested":{"k":1,"k":2},"expires_at":7,"refresh_token":"r"})",
            { "a", "r", 7 } },
        ReadCase { "missing_refresh_token", R"({"access_token":"a","expires_at":7})", { "a", std::nullopt, 7 } },
        ReadCase { "null_refresh_token", R"({"refresh_token":null,"expires_at":7,"access_token":"a"})",
            { "a", std::nullopt, 7 } },
        ReadCase { "white_space", " {\n \"expires_at\" : 9 ,\t\"access_token\" : \"a\" } \n", { "a", std::nullopt, 9 } },
        ReadCase { "max_u64", R"({"access_token":"a","expires_at":18446744073709551615})",
            { "a", std::nullopt, 18446744073709551615ull } }),
    [](auto const& info) { return std::string(info.param.name); });

struct RefusedCase {
    char const* name;
    char const* text;
};

class TokenRecordRefused : public testing::TestWithParam<RefusedCase> { };

TEST_P(TokenRecordRefused, FailsWithPrefix)
{
    auto read = read_token_record(GetParam().text);
    ASSERT_TRUE(read.is_error());
    EXPECT_TRUE(read.error().message.starts_with("Failed to parse tokens: ")) << read.error().message;
    EXPECT_GT(read.error().message.size(), std::string_view("Failed to parse tokens: ").size());
}

INSTANTIATE_TEST_SUITE_P(ReadForm, TokenRecordRefused,
    testing::Values(
        RefusedCase { "missing_expires_at", R"({"access_token":"a","refresh_token":"r"})" },
        RefusedCase { "missing_access_token", R"({"refresh_token":"r","expires_at":1})" },
        RefusedCase { "negative", R"({"access_token":"a","expires_at":-1})" },
        RefusedCase { "fractional", R"({"access_token":"a","expires_at":1.5})" },
        RefusedCase { "exponent", R"({"access_token":"a","expires_at":1e3})" },
        RefusedCase { "over_64_bits", R"({"access_token":"a","expires_at":18446744073709551616})" },
        RefusedCase { "string_expiry", R"({"access_token":"a","expires_at":"1"})" },
        RefusedCase { "number_access_token", R"({"access_token":1,"expires_at":1})" },
        RefusedCase { "number_refresh_token", R"({"access_token":"a","refresh_token":2,"expires_at":1})" },
        RefusedCase { "duplicate_access_token", R"({"access_token":"a","access_token":"b","expires_at":1})" },
        RefusedCase { "duplicate_extra_key", R"({"x":1,"access_token":"a","x":2,"expires_at":1})" },
        RefusedCase { "not_json", "ya29.not-json" },
        RefusedCase { "empty", "" },
        RefusedCase { "trailing_garbage", R"({"access_token":"a","expires_at":1} x)" },
        RefusedCase { "array", R"([{"access_token":"a","expires_at":1}])" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(TokenRecord, DuplicateKeyNamesTheKey)
{
    auto read = read_token_record(R"({"access_token":"a","expires_at":1,"expires_at":2})");
    ASSERT_TRUE(read.is_error());
    EXPECT_EQ(read.error().message, "Failed to parse tokens: duplicate field `expires_at`");
}

TEST(GoogleTokenResponse, ReadsRequiredAndOptionalKeys)
{
    auto full = read_google_token_response(
        R"({"access_token":"t","expires_in":3599,"refresh_token":"r","scope":"s","token_type":"Bearer"})");
    ASSERT_FALSE(full.is_error()) << full.error().message;
    EXPECT_EQ(full.value().access_token, "t");
    EXPECT_EQ(full.value().expires_in, 3599u);
    EXPECT_EQ(full.value().refresh_token, "r");

    auto bare = read_google_token_response(R"({"access_token":"t","expires_in":0})");
    ASSERT_FALSE(bare.is_error());
    EXPECT_FALSE(bare.value().refresh_token);

    for (auto const* body : { R"({"expires_in":1})", R"({"access_token":"t"})", R"({"access_token":"t","expires_in":-1})",
             R"({"access_token":"t","expires_in":"3600"})", "<html>", "" })
        EXPECT_TRUE(read_google_token_response(body).is_error()) << body;
}

} // namespace
