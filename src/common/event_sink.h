// Delivers host events to the page. Implementations must be callable from any
// thread and must not wait for delivery.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace tarnwell {

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view name, nlohmann::json payload) = 0;
};

} // namespace tarnwell
