#include "token_record.h"

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

namespace tarnwell {

using nlohmann::json;

std::string write_token_record(TokenData const& record)
{
    nlohmann::ordered_json object;
    object["access_token"] = record.access_token;
    if (record.refresh_token)
        object["refresh_token"] = *record.refresh_token;
    else
        object["refresh_token"] = nullptr;
    object["expires_at"] = record.expires_at;
    // Invalid UTF-8 cannot come from JSON we parsed; replacing keeps the
    // writer from throwing on a token made some other way.
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace {

// Parses one JSON object and refuses a key given twice in it. Nested values
// (under keys we ignore) are not checked.
Result<json> parse_object_without_duplicates(std::string_view text)
{
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> duplicate;
    auto callback = [&](int depth, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
            open_objects.emplace_back();
            break;
        case json::parse_event_t::object_end:
            if (!open_objects.empty())
                open_objects.pop_back();
            break;
        case json::parse_event_t::key:
            if (depth == 1 && !duplicate && !open_objects.empty()) {
                auto key = parsed.get<std::string>();
                if (!open_objects.back().insert(key).second)
                    duplicate = key;
            }
            break;
        default:
            break;
        }
        return true;
    };

    json value;
    try {
        value = json::parse(text.begin(), text.end(), callback);
    } catch (json::exception const& error) {
        return make_error(error.what());
    }
    if (duplicate)
        return make_error("duplicate field `" + *duplicate + "`");
    if (!value.is_object())
        return make_error("invalid type: expected a JSON object");
    return value;
}

// A non-negative integer that fits 64 bits. nlohmann reads integers above
// 2^64 - 1 as floating point, so those fail here too.
Result<uint64_t> read_unsigned(json const& object, char const* key)
{
    auto it = object.find(key);
    if (it == object.end())
        return make_error(std::string("missing field `") + key + "`");
    if (it->is_number_unsigned())
        return it->get<uint64_t>();
    if (it->is_number_integer() && it->get<int64_t>() == 0)
        return uint64_t { 0 }; // "-0"
    return make_error(std::string("invalid value for `") + key + "`: expected a non-negative integer that fits 64 bits");
}

Result<std::string> read_string(json const& object, char const* key)
{
    auto it = object.find(key);
    if (it == object.end())
        return make_error(std::string("missing field `") + key + "`");
    if (!it->is_string())
        return make_error(std::string("invalid type for `") + key + "`: expected a string");
    return it->get<std::string>();
}

Result<std::optional<std::string>> read_optional_string(json const& object, char const* key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::optional<std::string> {};
    if (!it->is_string())
        return make_error(std::string("invalid type for `") + key + "`: expected a string or null");
    return std::optional<std::string> { it->get<std::string>() };
}

Result<TokenData> read_token_record_unprefixed(std::string_view text)
{
    auto object = TRY(parse_object_without_duplicates(text));
    TokenData record;
    record.access_token = TRY(read_string(object, "access_token"));
    record.refresh_token = TRY(read_optional_string(object, "refresh_token"));
    record.expires_at = TRY(read_unsigned(object, "expires_at"));
    return record;
}

} // namespace

Result<TokenData> read_token_record(std::string_view text)
{
    return read_token_record_unprefixed(text).with_prefix("Failed to parse tokens: ");
}

Result<GoogleTokenResponse> read_google_token_response(std::string_view body)
{
    auto object = TRY(parse_object_without_duplicates(body));
    GoogleTokenResponse response;
    response.access_token = TRY(read_string(object, "access_token"));
    response.expires_in = TRY(read_unsigned(object, "expires_in"));
    response.refresh_token = TRY(read_optional_string(object, "refresh_token"));
    return response;
}

} // namespace tarnwell
