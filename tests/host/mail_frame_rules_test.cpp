#include "mail_frame_rules.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

using namespace tarnwell;
using Clock = ExpectedFrameDocuments::Clock;

namespace {

TEST(MailFrameRules, AFrameLoadsOnlyADocumentThePageAnnounced)
{
    ExpectedFrameDocuments expected;
    auto now = Clock::now();
    EXPECT_FALSE(frame_document_admitted("about:srcdoc", NavigationKind::Fresh, expected, now));
    expected.expect(now);
    EXPECT_TRUE(frame_document_admitted("about:srcdoc", NavigationKind::Fresh, expected, now));
    // One announcement, one load: a second load (the mail refreshing itself) is refused.
    EXPECT_FALSE(frame_document_admitted("about:srcdoc", NavigationKind::Fresh, expected, now));
}

TEST(MailFrameRules, ReloadsHistoryStepsAndBlankAreNeverAdmitted)
{
    struct Case {
        char const* url;
        NavigationKind kind;
    };
    for (auto const& c : { Case { "about:srcdoc", NavigationKind::Reload }, Case { "about:srcdoc", NavigationKind::BackForward },
             Case { "about:blank", NavigationKind::Fresh }, Case { "about:blank#x", NavigationKind::Fresh } }) {
        ExpectedFrameDocuments expected;
        auto now = Clock::now();
        expected.expect(now);
        EXPECT_FALSE(frame_document_admitted(c.url, c.kind, expected, now)) << c.url;
    }
}

TEST(MailFrameRules, AnAnnouncementLapses)
{
    ExpectedFrameDocuments expected;
    auto then = Clock::now();
    expected.expect(then);
    EXPECT_FALSE(frame_document_admitted("about:srcdoc", NavigationKind::Fresh, expected,
        then + ExpectedFrameDocuments::lifetime + std::chrono::milliseconds(1)));
}

TEST(MailFrameRules, AnnouncementsCountUp)
{
    ExpectedFrameDocuments expected;
    auto now = Clock::now();
    expected.expect(now);
    expected.expect(now);
    EXPECT_TRUE(expected.take(now));
    EXPECT_TRUE(expected.take(now));
    EXPECT_FALSE(expected.take(now));
}

TEST(MailFrameRules, FrameDocumentUrls)
{
    for (auto url : { "about:srcdoc", "about:blank", "about:srcdoc#top", "about:blank?x" })
        EXPECT_TRUE(is_frame_document_url(url)) << url;
    for (auto url : { "about:srcdocx", "about:config", "tarnwell://localhost/index.html", "https://example.com/about:blank" })
        EXPECT_FALSE(is_frame_document_url(url)) << url;
}

TEST(MailFrameRules, TheFilterBlocksEveryNetworkSchemeInChildFramesOnly)
{
    auto rules = nlohmann::json::parse(mail_frame_filter_rules());
    ASSERT_TRUE(rules.is_array());
    std::string filters;
    for (auto const& rule : rules) {
        EXPECT_EQ(rule["action"]["type"], "block");
        EXPECT_EQ(rule["trigger"]["load-context"], nlohmann::json::array({ "child-frame" }));
        filters += rule["trigger"]["url-filter"].get<std::string>() + " ";
    }
    EXPECT_EQ(filters, "^https?: ^wss?: ^ftp: ");
}

} // namespace
