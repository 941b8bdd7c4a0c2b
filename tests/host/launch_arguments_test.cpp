// The command line: which arguments start the program and which refuse it.
#include "launch_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarnwell;

namespace {

Result<LaunchArguments> parse(std::vector<std::string> const& arguments)
{
    std::vector<char const*> pointers;
    for (auto const& argument : arguments)
        pointers.push_back(argument.c_str());
    return parse_launch_arguments(pointers);
}

TEST(LaunchArguments, AcceptsTheAutomationFlagAndMailtoLinks)
{
    struct Case {
        std::vector<std::string> arguments;
        bool automation;
        std::vector<std::string> links;
    } const cases[] = {
        { {}, false, {} },
        { { "--automation" }, true, {} },
        { { "mailto:ada@example.org" }, false, { "mailto:ada@example.org" } },
        { { "MAILTO:ada@example.org?subject=Hi%0D%0ABcc:x" }, false, { "MAILTO:ada@example.org?subject=Hi%0D%0ABcc:x" } },
        { { "mailto:" }, false, { "mailto:" } },
        { { "--automation", "mailto:a@x.org", "mailto:b@x.org" }, true, { "mailto:a@x.org", "mailto:b@x.org" } },
    };
    for (auto const& c : cases) {
        auto parsed = parse(c.arguments);
        ASSERT_FALSE(parsed.is_error()) << parsed.error().message;
        EXPECT_EQ(parsed.value().automation, c.automation);
        EXPECT_EQ(parsed.value().mailto_links, c.links);
    }
}

TEST(LaunchArguments, RefusesEverythingElseNamingIt)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    } const cases[] = {
        { { "--help" }, "unknown argument --help" },
        { { "--automation", "-v" }, "unknown argument -v" },
        { { "http://example.org/" }, "unknown argument http://example.org/" },
        { { "mailto" }, "unknown argument mailto" },
        { { "/home/ada/mailto:x" }, "unknown argument /home/ada/mailto:x" },
        { { "mailto:a@x.org\nBcc: evil@x.org" }, "refused mailto: link" },
        { { "mailto:" + std::string(max_mailto_link_bytes, 'a') }, "refused mailto: link" },
    };
    for (auto const& c : cases) {
        auto parsed = parse(c.arguments);
        ASSERT_TRUE(parsed.is_error()) << c.arguments.back();
        EXPECT_EQ(parsed.error().message.rfind(c.error, 0), 0u) << parsed.error().message;
    }
}

TEST(LaunchArguments, TakesALinkUpToTheBound)
{
    std::string link = "mailto:?body=" + std::string(max_mailto_link_bytes - 13, 'a');
    ASSERT_EQ(link.size(), max_mailto_link_bytes);
    EXPECT_TRUE(is_mailto_link(link));
    EXPECT_FALSE(is_mailto_link(link + "a"));
}

} // namespace
