#include "first_inbox.h"

#include "curl_library.h"
#include "desktop_proxy.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <unordered_set>

namespace tarnwell {

namespace {

CurlLibrary const& curl_lib() { return loaded_curl_library(); }

constexpr char const* k_rest_path = "/gmail/v1/users/me";
constexpr char const* k_batch_path = "/batch/gmail/v1";
constexpr char const* k_boundary = "batch_inbox_first";
constexpr int k_page_size = 60;

struct CurlEasyFree {
    void operator()(CURL* handle) const { curl_lib().easy_cleanup(handle); }
};
struct CurlMultiFree {
    void operator()(CURLM* handle) const { curl_lib().multi_cleanup(handle); }
};
struct CurlSlistFree {
    void operator()(curl_slist* list) const { curl_lib().slist_free_all(list); }
};
using EasyPtr = std::unique_ptr<CURL, CurlEasyFree>;
using SlistPtr = std::unique_ptr<curl_slist, CurlSlistFree>;

// One request of a round: what it sends and what came back.
struct Transfer {
    std::string url;
    std::string body; // POSTed when not empty
    std::string content_type;
    // The desktop's proxy for the URL, when it names one.
    std::optional<std::string> proxy;
    GmailAnswer answer;
    size_t limit { 0 };
    bool overflowed { false };
    char error[CURL_ERROR_SIZE] = {};
    EasyPtr handle;
    SlistPtr headers;
};

size_t append_bounded(char* data, size_t size, size_t count, void* user_data)
{
    auto& transfer = *static_cast<Transfer*>(user_data);
    size_t bytes = size * count;
    if (bytes > transfer.limit - transfer.answer.body.size()) {
        transfer.overflowed = true;
        return 0;
    }
    transfer.answer.body.append(data, bytes);
    return bytes;
}

bool is_plain_id(std::string const& id)
{
    if (id.empty())
        return false;
    for (unsigned char c : id) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!plain)
            return false;
    }
    return true;
}

Result<void> prepare(Transfer& transfer, std::string const& authorization, HttpLimits const& limits)
{
    transfer.handle.reset(curl_lib().easy_init());
    if (!transfer.handle)
        return make_error("could not create an HTTP client");
    transfer.limit = limits.max_body_bytes;
    transfer.headers.reset(curl_lib().slist_append(nullptr, authorization.c_str()));
    if (!transfer.body.empty())
        transfer.headers.reset(curl_lib().slist_append(transfer.headers.release(), ("Content-Type: " + transfer.content_type).c_str()));
    CURL* curl = transfer.handle.get();
    curl_lib().easy_setopt(curl, CURLOPT_URL, transfer.url.c_str());
    if (!transfer.body.empty()) {
        curl_lib().easy_setopt(curl, CURLOPT_POST, 1L);
        curl_lib().easy_setopt(curl, CURLOPT_POSTFIELDS, transfer.body.data());
        curl_lib().easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.body.size()));
    }
    curl_lib().easy_setopt(curl, CURLOPT_HTTPHEADER, transfer.headers.get());
    curl_lib().easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_lib().easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
    // Wait for the connection the round already opens, rather than open another.
    curl_lib().easy_setopt(curl, CURLOPT_PIPEWAIT, 1L);
    curl_lib().easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_lib().easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_lib().easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_lib().easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    curl_lib().easy_setopt(curl, CURLOPT_ERRORBUFFER, transfer.error);
    curl_lib().easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_bounded);
    curl_lib().easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_lib().easy_setopt(curl, CURLOPT_USERAGENT, "Tarnwell");
    if (transfer.proxy)
        curl_lib().easy_setopt(curl, CURLOPT_PROXY, transfer.proxy->c_str());
    if (char const* ca_file = std::getenv("SSL_CERT_FILE"); ca_file && *ca_file)
        curl_lib().easy_setopt(curl, CURLOPT_CAINFO, ca_file);
    return {};
}

// Runs the transfers at once on `multi`, whose connections stay open for the
// next round. The error names the first transfer that failed.
Result<void> run_round(CURLM* multi, std::vector<Transfer>& transfers, std::string const& authorization, HttpLimits const& limits)
{
    for (auto& transfer : transfers) {
        TRY(prepare(transfer, authorization, limits));
        curl_lib().multi_add_handle(multi, transfer.handle.get());
    }
    int running = 0;
    CURLMcode code = CURLM_OK;
    do {
        code = curl_lib().multi_perform(multi, &running);
        if (code == CURLM_OK && running > 0)
            code = curl_lib().multi_poll(multi, nullptr, 0, 1000, nullptr);
    } while (code == CURLM_OK && running > 0);
    std::vector<std::pair<CURL*, CURLcode>> done;
    int left = 0;
    while (CURLMsg* message = curl_lib().multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE)
            done.emplace_back(message->easy_handle, message->data.result);
    }
    for (auto& transfer : transfers)
        curl_lib().multi_remove_handle(multi, transfer.handle.get());
    if (code != CURLM_OK)
        return make_error(curl_lib().multi_strerror(code));
    for (auto& transfer : transfers) {
        CURLcode result = CURLE_OK;
        for (auto const& [handle, outcome] : done)
            if (handle == transfer.handle.get())
                result = outcome;
        if (transfer.overflowed)
            return make_error("the answer is longer than " + std::to_string(limits.max_body_bytes) + " bytes");
        if (result != CURLE_OK)
            return make_error(decode_utf8_lossy(transfer.error[0] != '\0' ? transfer.error : curl_lib().easy_strerror(result)));
        curl_lib().easy_getinfo(transfer.handle.get(), CURLINFO_RESPONSE_CODE, &transfer.answer.status);
        char* type = nullptr;
        curl_lib().easy_getinfo(transfer.handle.get(), CURLINFO_CONTENT_TYPE, &type);
        transfer.answer.content_type = type ? type : "";
        if (transfer.answer.status != 200)
            return make_error("the service answered " + std::to_string(transfer.answer.status));
    }
    return {};
}


} // namespace

std::string first_inbox_list_path()
{
    return std::string(k_rest_path) + "/threads?maxResults=" + std::to_string(k_page_size) + "&labelIds=INBOX";
}

std::string thread_metadata_path(std::string const& thread_id)
{
    return std::string(k_rest_path) + "/threads/" + thread_id + "?format=metadata&metadataHeaders=From&metadataHeaders=Subject";
}

std::string batch_request_body(std::string const& boundary, std::vector<std::string> const& paths)
{
    std::string body;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i > 0)
            body += "\r\n";
        body += "--" + boundary + "\r\nContent-Type: application/http\r\nContent-ID: <item" + std::to_string(i) + ">\r\n\r\nGET "
            + paths[i] + "\r\n";
    }
    return body + "\r\n--" + boundary + "--";
}

Result<std::vector<std::string>> listed_thread_ids(std::string const& list_body)
{
    auto list = nlohmann::json::parse(list_body, nullptr, false);
    if (!list.is_object())
        return make_error("the thread list is not a JSON object");
    std::vector<std::string> ids;
    auto threads = list.find("threads");
    if (threads == list.end())
        return ids;
    if (!threads->is_array())
        return make_error("the thread list's threads are not a list");
    std::unordered_set<std::string> seen;
    for (auto const& thread : *threads) {
        auto id = thread.is_object() ? thread.find("id") : thread.end();
        if (!thread.is_object() || id == thread.end() || !id->is_string() || !is_plain_id(id->get<std::string>()))
            return make_error("the thread list holds an id that is not plain");
        if (seen.insert(id->get<std::string>()).second)
            ids.push_back(id->get<std::string>());
    }
    return ids;
}

Result<FirstInbox> fetch_first_inbox(std::string const& gmail_base, std::string const& access_token, HttpLimits limits)
{
    TRY(curl_library());
    std::unique_ptr<CURLM, CurlMultiFree> multi(curl_lib().multi_init());
    if (!multi)
        return make_error("could not create an HTTP client");
    curl_lib().multi_setopt(multi.get(), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    std::string const authorization = "Authorization: Bearer " + access_token;

    FirstInbox inbox { .list_path = first_inbox_list_path() };
    // Every request goes to the same service: the desktop is asked once.
    auto const proxy = desktop_curl_proxy(gmail_base + inbox.list_path);
    std::vector<Transfer> list(1);
    list[0].url = gmail_base + inbox.list_path;
    list[0].proxy = proxy;
    TRY(run_round(multi.get(), list, authorization, limits).with_prefix("the thread list: "));
    inbox.list = std::move(list[0].answer);

    auto ids = TRY(listed_thread_ids(inbox.list.body));
    std::vector<Transfer> batches((ids.size() + first_inbox_batch_limit - 1) / first_inbox_batch_limit);
    for (size_t i = 0; i < batches.size(); ++i) {
        FirstInboxBatch batch;
        for (size_t k = i * first_inbox_batch_limit; k < ids.size() && k < (i + 1) * first_inbox_batch_limit; ++k)
            batch.paths.push_back(thread_metadata_path(ids[k]));
        std::string boundary = std::string(k_boundary) + (batches.size() > 1 ? "_" + std::to_string(i) : "");
        batches[i].url = gmail_base + k_batch_path;
        batches[i].proxy = proxy;
        batches[i].body = batch_request_body(boundary, batch.paths);
        batches[i].content_type = "multipart/mixed; boundary=" + boundary;
        inbox.batches.push_back(std::move(batch));
    }
    if (!batches.empty())
        TRY(run_round(multi.get(), batches, authorization, limits).with_prefix("the thread metadata: "));
    for (size_t i = 0; i < batches.size(); ++i)
        inbox.batches[i].answer = std::move(batches[i].answer);
    return inbox;
}

nlohmann::json first_inbox_json(FirstInbox const& inbox)
{
    auto answer = [](GmailAnswer const& a) {
        return nlohmann::json { { "status", a.status }, { "contentType", a.content_type }, { "body", decode_utf8_lossy(a.body) } };
    };
    auto batches = nlohmann::json::array();
    for (auto const& batch : inbox.batches) {
        auto entry = answer(batch.answer);
        entry["paths"] = batch.paths;
        batches.push_back(std::move(entry));
    }
    return { { "listPath", inbox.list_path }, { "list", answer(inbox.list) }, { "batches", std::move(batches) } };
}

} // namespace tarnwell
