// The Inbox's first page as the page would ask for it: the thread list and the
// metadata batches for the listed threads, fetched by the host while the web
// view starts. The page's own requests each wait for a CORS preflight; these
// do not, and they share one connection (HTTP/2 where the server offers it).
// Nothing here reads more of an answer than the listed thread ids: the page
// takes the raw answers once and reads them as it reads its own.
#pragma once

#include "http_client.h"
#include "result.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tarnwell {

struct GmailAnswer {
    long status { 0 };
    std::string content_type;
    std::string body;
};

struct FirstInboxBatch {
    // The request paths of the batch's items, in order.
    std::vector<std::string> paths;
    GmailAnswer answer;
};

struct FirstInbox {
    std::string list_path;
    GmailAnswer list;
    std::vector<FirstInboxBatch> batches;
};

// Gmail's guidance: at most 50 calls per batch request (the page's limit too).
inline constexpr size_t first_inbox_batch_limit = 50;

// "/gmail/v1/users/me/threads?maxResults=60&labelIds=INBOX", the page's first request.
std::string first_inbox_list_path();
std::string thread_metadata_path(std::string const& thread_id);
// The page's batch body: one GET item per path, Content-ID <itemN>.
std::string batch_request_body(std::string const& boundary, std::vector<std::string> const& paths);

// The listed thread ids in order, each once. An id that is not plain Gmail
// hex (letters, digits, '-', '_') is an error: it would need escaping the
// page does differently.
Result<std::vector<std::string>> listed_thread_ids(std::string const& list_body);

// Fetches the list, then its batches together, from `gmail_base` only, the
// token only in the Authorization header. Any answer other than 200 is an
// error (the page then asks for itself); so is a transport failure.
Result<FirstInbox> fetch_first_inbox(std::string const& gmail_base, std::string const& access_token, HttpLimits limits = {});

// {listPath, list: {status, contentType, body}, batches: [{paths, status, contentType, body}]}
nlohmann::json first_inbox_json(FirstInbox const&);

} // namespace tarnwell
