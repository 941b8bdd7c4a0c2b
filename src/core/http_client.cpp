#include "http_client.h"

#include "curl_library.h"
#include "desktop_proxy.h"

#include <cstdlib>
#include <memory>

namespace tarnwell {

namespace {

CurlLibrary const& curl_lib() { return loaded_curl_library(); }

struct CurlEasyFree {
    void operator()(CURL* handle) const { curl_lib().easy_cleanup(handle); }
};
struct CurlSlistFree {
    void operator()(curl_slist* list) const { curl_lib().slist_free_all(list); }
};


struct BoundedBody {
    std::string& text;
    size_t limit;
    bool overflowed { false };
};

// Answering fewer bytes than given makes libcurl abandon the transfer.
size_t append_within_bound(char* data, size_t size, size_t count, void* user_data)
{
    auto& body = *static_cast<BoundedBody*>(user_data);
    size_t bytes = size * count;
    if (bytes > body.limit - body.text.size()) {
        body.overflowed = true;
        return 0;
    }
    body.text.append(data, bytes);
    return bytes;
}

bool is_unreserved(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-'
        || c == '.' || c == '_';
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string form_encode_component(std::string_view text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (is_unreserved(c)) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
    }
    return out;
}

std::string form_encode(FormFields const& fields)
{
    std::string out;
    for (auto const& [name, value] : fields) {
        if (!out.empty())
            out += '&';
        out += form_encode_component(name);
        out += '=';
        out += form_encode_component(value);
    }
    return out;
}

std::string form_decode_component(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    return decode_utf8_lossy(bytes);
}

std::string decode_utf8_lossy(std::string_view bytes)
{
    static constexpr char replacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    auto byte = [&](size_t at) { return static_cast<unsigned char>(bytes[at]); };
    auto is_continuation = [&](size_t at) { return at < bytes.size() && (byte(at) & 0xC0) == 0x80; };
    while (i < bytes.size()) {
        unsigned char lead = byte(i);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        // Length of the sequence and the allowed range of its second byte
        // (this rules out overlong forms, surrogates and values past U+10FFFF).
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            if (lead == 0xF4)
                high = 0x8F;
        }
        if (length == 0) {
            out += replacement;
            ++i;
            continue;
        }
        // Take the longest valid prefix; a broken sequence becomes one U+FFFD.
        size_t taken = 1;
        bool complete = true;
        for (size_t k = 1; k < length; ++k) {
            size_t at = i + k;
            bool ok = k == 1 ? (at < bytes.size() && byte(at) >= low && byte(at) <= high) : is_continuation(at);
            if (!ok) {
                complete = false;
                break;
            }
            ++taken;
        }
        if (complete)
            out.append(bytes.substr(i, length));
        else
            out += replacement;
        i += taken;
    }
    return out;
}

Result<HttpResponse> post_form(std::string const& url, FormFields const& fields, HttpLimits limits)
{
    TRY(curl_library());
    std::unique_ptr<CURL, CurlEasyFree> handle(curl_lib().easy_init());
    if (!handle)
        return make_error("could not create an HTTP client");

    std::string body = form_encode(fields);
    HttpResponse response;
    char error_buffer[CURL_ERROR_SIZE] = {};
    std::unique_ptr<curl_slist, CurlSlistFree> headers(
        curl_lib().slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"));
    headers.reset(curl_lib().slist_append(headers.release(), "Accept: application/json"));

    CURL* curl = handle.get();
    curl_lib().easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_lib().easy_setopt(curl, CURLOPT_POST, 1L);
    curl_lib().easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_lib().easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_lib().easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_lib().easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_lib().easy_setopt(curl, CURLOPT_NOSIGNAL, 1L); // called from many threads
    curl_lib().easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_lib().easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    curl_lib().easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    BoundedBody bounded { response.body, limits.max_body_bytes };
    curl_lib().easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_within_bound);
    curl_lib().easy_setopt(curl, CURLOPT_WRITEDATA, &bounded);
    curl_lib().easy_setopt(curl, CURLOPT_USERAGENT, "Tarnwell");
    auto proxy = desktop_curl_proxy(url);
    if (proxy)
        curl_lib().easy_setopt(curl, CURLOPT_PROXY, proxy->c_str());
    // OpenSSL's override of the trust store, honoured for libcurl too.
    if (char const* ca_file = std::getenv("SSL_CERT_FILE"); ca_file && *ca_file)
        curl_lib().easy_setopt(curl, CURLOPT_CAINFO, ca_file);

    CURLcode code = curl_lib().easy_perform(curl);
    if (bounded.overflowed)
        return make_error("the answer is longer than " + std::to_string(limits.max_body_bytes) + " bytes");
    if (code != CURLE_OK) {
        // The detailed text when libcurl wrote one, its code's name otherwise.
        std::string description = error_buffer[0] != '\0' ? error_buffer : curl_lib().easy_strerror(code);
        return make_error(decode_utf8_lossy(description));
    }
    curl_lib().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

} // namespace tarnwell
