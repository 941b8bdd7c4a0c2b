#include "mailto.h"

#include <gtest/gtest.h>

#include <string>

using namespace tarnwell;

namespace {

struct MailtoCase {
    char const* name;
    char const* given;
    char const* handed_on;
};

class MailtoForDesktop : public testing::TestWithParam<MailtoCase> { };

TEST_P(MailtoForDesktop, KeepsOnlyTheFieldsAMailProgramPrefills)
{
    EXPECT_EQ(mailto_for_desktop(GetParam().given), GetParam().handed_on);
}

INSTANTIATE_TEST_SUITE_P(Fields, MailtoForDesktop,
    testing::Values(
        MailtoCase { "address_only", "mailto:ann@example.com", "mailto:ann@example.com" },
        MailtoCase { "the_five_fields_in_order", "mailto:ann@example.com?subject=Hi%20there&cc=bob@example.com&bcc=c@example.com&body=Line%0D%0Atwo&to=dan@example.com",
            "mailto:ann@example.com?subject=Hi%20there&cc=bob@example.com&bcc=c@example.com&body=Line%0D%0Atwo&to=dan@example.com" },
        MailtoCase { "attach_dropped", "mailto:ann@example.com?attach=/etc/passwd", "mailto:ann@example.com" },
        MailtoCase { "attach_among_others", "mailto:ann@example.com?subject=Hi&attach=/etc/passwd&body=x&attachment=~/.ssh/id_rsa",
            "mailto:ann@example.com?subject=Hi&body=x" },
        MailtoCase { "encoded_name_dropped", "mailto:a@example.com?%61ttach=/etc/passwd&%73ubject=ok", "mailto:a@example.com?%73ubject=ok" },
        MailtoCase { "names_without_case", "mailto:a@example.com?SUBJECT=x&From=evil@example.net", "mailto:a@example.com?SUBJECT=x" },
        MailtoCase { "headers_a_mail_program_should_not_take", "mailto:a@example.com?in-reply-to=%3Cx%40y%3E&x-header=1&from=b@example.com",
            "mailto:a@example.com" },
        MailtoCase { "fragment_dropped", "mailto:a@example.com?subject=x#attach=/etc/passwd", "mailto:a@example.com?subject=x" },
        MailtoCase { "empty_fields_dropped", "mailto:a@example.com?&&subject=x&", "mailto:a@example.com?subject=x" },
        MailtoCase { "addresses_in_a_field_only", "mailto:?to=a@example.com&attach=x", "mailto:?to=a@example.com" },
        MailtoCase { "upper_case_scheme", "MAILTO:a@example.com?Attach=x", "mailto:a@example.com" },
        MailtoCase { "a_field_without_value", "mailto:a@example.com?body", "mailto:a@example.com?body" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(Mailto, RecognisesTheSchemeInAnyCase)
{
    EXPECT_TRUE(is_mailto_url("mailto:a@example.com"));
    EXPECT_TRUE(is_mailto_url("MailTo:a@example.com"));
    EXPECT_FALSE(is_mailto_url("mailt:a@example.com"));
    EXPECT_FALSE(is_mailto_url("https://example.com/mailto:"));
    EXPECT_FALSE(is_mailto_url(""));
}

} // namespace
