// The host's HTTP client for the token endpoint: one blocking form POST per
// call over libcurl (OpenSSL), with bounded connect and total times so a
// silent endpoint cannot hold its caller.
#pragma once

#include "result.h"

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwell {

using FormFields = std::vector<std::pair<std::string, std::string>>;

struct HttpLimits {
    std::chrono::milliseconds connect { 10'000 };
    std::chrono::milliseconds total { 30'000 };
    // An answer longer than this is abandoned (a token answer is a few
    // hundred bytes).
    size_t max_body_bytes { 1 << 20 };
};

struct HttpResponse {
    long status { 0 };
    std::string body; // raw bytes as received
};

// application/x-www-form-urlencoded: ASCII letters, digits and "*-._" stay,
// space becomes "+", every other byte is percent-encoded. Fields keep their order.
std::string form_encode(FormFields const& fields);
std::string form_encode_component(std::string_view text);

// Decodes one form-encoded component ("+" as space, %XX as the byte; a stray
// "%" stays as it is) and makes the result valid UTF-8.
std::string form_decode_component(std::string_view text);

// Replaces each invalid UTF-8 sequence with U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Sends one POST with the form as its body and reads the whole answer. Any
// status counts as an answer; the error is libcurl's description of a
// connection, TLS or transfer failure (including the time limits), with no
// prefix. The body is never part of an error here, so the form's secrets
// cannot leak through it.
Result<HttpResponse> post_form(std::string const& url, FormFields const& fields, HttpLimits limits = {});

} // namespace tarnwell
