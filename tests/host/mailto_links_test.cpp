// The waiting mailto: link and `take_mailto_link`.
#include "mailto_links.h"
#include "runtime.h"
#include "sign_in_support.h"

#include <gtest/gtest.h>

using namespace tarnwell;
using nlohmann::json;

namespace {

struct Taken {
    bool ok { false };
    json value;
};

Taken take(CommandTable& table)
{
    Taken taken;
    table.dispatch("take_mailto_link", json::object(), Responder([&](bool ok, json value) {
        taken = { ok, std::move(value) };
    }));
    return taken;
}

class MailtoLinksTest : public ::testing::Test {
protected:
    testing_support::RecordingEvents m_events;
    MailtoLinks m_links { m_events };
    Runtime m_runtime;
    CommandTable m_table { m_runtime };

    void SetUp() override { register_mailto_commands(m_table, m_links); }
};

TEST_F(MailtoLinksTest, AnswersNullWhileNoLinkWaits)
{
    auto taken = take(m_table);
    EXPECT_TRUE(taken.ok);
    EXPECT_TRUE(taken.value.is_null());
}

TEST_F(MailtoLinksTest, HandsTheWaitingLinkOutOnceAndTellsThePage)
{
    EXPECT_TRUE(m_links.offer("mailto:ada@example.org?subject=Hi"));
    ASSERT_EQ(m_events.events().size(), 1u);
    EXPECT_EQ(m_events.events()[0].first, "mailto-link");
    EXPECT_TRUE(m_events.events()[0].second.is_null());
    EXPECT_EQ(take(m_table).value, json("mailto:ada@example.org?subject=Hi"));
    EXPECT_TRUE(take(m_table).value.is_null());
}

TEST_F(MailtoLinksTest, KeepsOnlyTheNewestLink)
{
    m_links.offer("mailto:one@example.org");
    m_links.offer("mailto:two@example.org");
    EXPECT_EQ(m_events.events().size(), 2u);
    EXPECT_EQ(take(m_table).value, json("mailto:two@example.org"));
    EXPECT_TRUE(take(m_table).value.is_null());
}

TEST_F(MailtoLinksTest, DropsWhatIsNoMailtoLink)
{
    for (std::string link : { "https://example.org/", "file:///etc/passwd", "mailto:a@x.org\r\nBcc: b@x.org", "" })
        EXPECT_FALSE(m_links.offer(link)) << link;
    EXPECT_TRUE(m_events.events().empty());
    EXPECT_TRUE(take(m_table).value.is_null());
}

} // namespace
