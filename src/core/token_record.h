// TokenData, the stored token record, and GoogleTokenResponse, the token
// endpoint's success answer: their JSON forms and nothing else.
#pragma once

#include "result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell {

struct TokenData {
    std::string access_token;
    std::optional<std::string> refresh_token;
    uint64_t expires_at { 0 }; // milliseconds since 1970-01-01 00:00 UTC

    bool operator==(TokenData const&) const = default;
};

struct GoogleTokenResponse {
    std::string access_token;
    uint64_t expires_in { 0 }; // seconds
    std::optional<std::string> refresh_token;
};

// The written form: no white space, keys in the order access_token,
// refresh_token, expires_at, an absent refresh token written as null.
std::string write_token_record(TokenData const&);

// The read form: access_token (string) and expires_at (non-negative integer
// that fits 64 bits) required, refresh_token string, null or missing, keys in
// any order, other keys ignored, a key given twice refused. Errors carry the
// "Failed to parse tokens: " prefix.
Result<TokenData> read_token_record(std::string_view text);

// Reads a token endpoint success body. The error is the decoder's own
// description, without a prefix; callers add theirs.
Result<GoogleTokenResponse> read_google_token_response(std::string_view body);

} // namespace tarnwell
