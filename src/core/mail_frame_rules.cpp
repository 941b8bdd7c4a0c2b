#include "mail_frame_rules.h"

namespace tarnwell {

void ExpectedFrameDocuments::expect(Clock::time_point now)
{
    m_deadlines.push_back(now + lifetime);
}

bool ExpectedFrameDocuments::take(Clock::time_point now)
{
    while (!m_deadlines.empty() && m_deadlines.front() < now)
        m_deadlines.pop_front();
    if (m_deadlines.empty())
        return false;
    m_deadlines.pop_front();
    return true;
}

namespace {

bool is_document(std::string_view url, std::string_view document)
{
    if (!url.starts_with(document))
        return false;
    return url.size() == document.size() || url[document.size()] == '#' || url[document.size()] == '?';
}

} // namespace

bool is_frame_document_url(std::string_view url)
{
    return is_document(url, "about:srcdoc") || is_document(url, "about:blank");
}

bool frame_document_admitted(std::string_view url, NavigationKind kind, ExpectedFrameDocuments& expected,
    ExpectedFrameDocuments::Clock::time_point now)
{
    if (!is_document(url, "about:srcdoc") || kind != NavigationKind::Fresh)
        return false;
    return expected.take(now);
}

std::string_view mail_frame_filter_rules()
{
    // url-filter takes no alternation, so one rule per scheme family.
    return R"json([
  {"trigger": {"url-filter": "^https?:", "load-context": ["child-frame"]}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^wss?:", "load-context": ["child-frame"]}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^ftp:", "load-context": ["child-frame"]}, "action": {"type": "block"}}
])json";
}

} // namespace tarnwell
