// The arguments of `show_notification`: types, bounds, plain text, and the
// thread id that a click hands back to the page.
#include "notification_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarnwell;
using nlohmann::json;

namespace {

struct Refused {
    char const* name;
    json args;
    char const* error;
};

std::string repeat(std::string_view piece, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

} // namespace

TEST(NotificationRequest, AcceptsTitleBodyAndThread)
{
    auto request = parse_notification_request(
        CommandArgs(json { { "title", "Ada Lovelace" }, { "body", "Tea at 4" }, { "threadId", "18c2f0a_b-9" } }));
    ASSERT_FALSE(request.is_error()) << request.error().message;
    EXPECT_EQ(request.value().title, "Ada Lovelace");
    EXPECT_EQ(request.value().body, "Tea at 4");
    EXPECT_EQ(request.value().thread_id, "18c2f0a_b-9");
}

TEST(NotificationRequest, ThreadIsOptionalAndBodyMayBeEmpty)
{
    auto request = parse_notification_request(CommandArgs(json { { "title", "3 new messages" }, { "body", "" } }));
    ASSERT_FALSE(request.is_error()) << request.error().message;
    EXPECT_EQ(request.value().body, "");
    EXPECT_FALSE(request.value().thread_id.has_value());
}

TEST(NotificationRequest, LimitsCountCharactersNotBytes)
{
    // "é" is two bytes: 200 of them are 400 bytes and still within the title's bound.
    auto at_limit = parse_notification_request(CommandArgs(json { { "title", repeat("é", 200) }, { "body", repeat("ü", 1000) } }));
    EXPECT_FALSE(at_limit.is_error()) << at_limit.error().message;
}

TEST(NotificationRequest, RefusesWhatThePageMayNotSend)
{
    std::vector<Refused> const cases {
        { "no title", json { { "body", "x" } }, "invalid args `title` for command `show_notification`: missing required key" },
        { "number title", json { { "title", 5 }, { "body", "x" } }, "invalid args `title` for command `show_notification`: expected a string, got number" },
        { "blank title", json { { "title", " \n\t " }, { "body", "x" } }, "invalid args `title` for command `show_notification`: must not be empty" },
        { "no body", json { { "title", "t" } }, "invalid args `body` for command `show_notification`: missing required key" },
        { "long title", json { { "title", repeat("a", 201) }, { "body", "" } }, "invalid args `title` for command `show_notification`: longer than 200 characters" },
        { "long body", json { { "title", "t" }, { "body", repeat("é", 1001) } }, "invalid args `body` for command `show_notification`: longer than 1000 characters" },
        { "thread of another type", json { { "title", "t" }, { "body", "" }, { "threadId", true } }, "invalid args `threadId` for command `show_notification`: expected a string, got boolean" },
        { "empty thread", json { { "title", "t" }, { "body", "" }, { "threadId", "" } }, "invalid args `threadId` for command `show_notification`: expected 1 to 64 characters" },
        { "long thread", json { { "title", "t" }, { "body", "" }, { "threadId", repeat("a", 65) } }, "invalid args `threadId` for command `show_notification`: expected 1 to 64 characters" },
        { "thread with a slash", json { { "title", "t" }, { "body", "" }, { "threadId", "../x" } }, "invalid args `threadId` for command `show_notification`: expected letters, digits, \"-\" or \"_\"" },
        { "thread with a quote", json { { "title", "t" }, { "body", "" }, { "threadId", "a'b" } }, "invalid args `threadId` for command `show_notification`: expected letters, digits, \"-\" or \"_\"" },
    };
    for (auto const& c : cases) {
        auto request = parse_notification_request(CommandArgs(c.args));
        ASSERT_TRUE(request.is_error()) << c.name;
        EXPECT_EQ(request.error().message, c.error) << c.name;
    }
}

TEST(NotificationRequest, TextsArePlain)
{
    struct Case {
        char const* in;
        char const* out;
    };
    std::vector<Case> const cases {
        { "Hello", "Hello" },
        { "  padded \t", "padded" },
        { "two\nlines\r\nhere", "two lines  here" },
        { "bell\x07 and escape\x1b[31m", "bell  and escape [31m" },
        { "del\x7f", "del" },
        { "c1\xc2\x85next", "c1 next" }, // U+0085, NEXT LINE
        { "keeps \xc3\xa9 and \xe2\x80\x94", "keeps \xc3\xa9 and \xe2\x80\x94" },
        { "<b>not bold</b> & more", "<b>not bold</b> & more" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(plain_notification_text(c.in), c.out) << c.in;
}

TEST(NotificationRequest, MarkupIsEscapedForServicesThatReadIt)
{
    EXPECT_EQ(escape_notification_markup("<a href=\"x\">Tea & cake</a>"), "&lt;a href=\"x\"&gt;Tea &amp; cake&lt;/a&gt;");
    EXPECT_EQ(escape_notification_markup("plain"), "plain");
}
