// The host's rules for the page's mail frames, apart from WebKit: which
// documents a frame may load (only those the page announced, never a reload
// the mail asks for), and the content filter that refuses their network
// loads while remote content is held back.
#pragma once

#include <chrono>
#include <deque>
#include <string_view>

namespace tarnwell {

// How a navigation came about, as the web view reports it.
enum class NavigationKind {
    Fresh,
    Reload,
    BackForward,
};

// Documents the page said it is about to give a mail frame. Each one admits
// one frame load for a short while; one the page announced but never set
// lapses instead of waiting for a mail to use it.
class ExpectedFrameDocuments {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds lifetime { 5 };

    void expect(Clock::time_point now);
    // Takes one expectation that is still alive; false when there is none.
    bool take(Clock::time_point now);

private:
    std::deque<Clock::time_point> m_deadlines;
};

// True for a frame document (about:srcdoc) or the empty one (about:blank),
// with or without a query or fragment.
bool is_frame_document_url(std::string_view url);

// Whether a mail frame may load a frame document: about:srcdoc only as a
// fresh load the page announced; a reload, a history step or about:blank
// (which a mail's refresh asks for; the page never does) never.
bool frame_document_admitted(std::string_view url, NavigationKind kind, ExpectedFrameDocuments& expected,
    ExpectedFrameDocuments::Clock::time_point now);

// The content filter rules (WebKit's JSON form) that block every network
// load made by a child frame; the page's own loads are the top frame's.
std::string_view mail_frame_filter_rules();

} // namespace tarnwell
