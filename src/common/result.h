// Result<T>: a value or an error text. Host operations return these; no
// exception crosses an operation or command boundary.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tarnwell {

struct Error {
    std::string message;
};

template<typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_value(std::move(value)) {}
    Result(Error error) : m_value(std::move(error)) {}

    bool is_error() const { return std::holds_alternative<Error>(m_value); }
    explicit operator bool() const { return !is_error(); }

    T& value() & { return std::get<T>(m_value); }
    T const& value() const& { return std::get<T>(m_value); }
    T&& value() && { return std::get<T>(std::move(m_value)); }
    T release_value() { return std::get<T>(std::move(m_value)); }

    Error const& error() const { return std::get<Error>(m_value); }
    Error release_error() { return std::get<Error>(std::move(m_value)); }

    // Adds a fixed prefix to the error text, where the named component fails.
    Result with_prefix(std::string_view prefix) &&
    {
        if (is_error())
            return Error { std::string(prefix) + std::get<Error>(m_value).message };
        return std::move(*this);
    }

private:
    std::variant<T, Error> m_value;
};

template<>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) {}

    bool is_error() const { return m_failed; }
    explicit operator bool() const { return !m_failed; }
    void value() const {}
    void release_value() const {}
    Error const& error() const { return m_error; }
    Error release_error() { return std::move(m_error); }

    Result with_prefix(std::string_view prefix) &&
    {
        if (m_failed)
            m_error.message = std::string(prefix) + m_error.message;
        return std::move(*this);
    }

private:
    Error m_error;
    bool m_failed { false };
};

inline Error make_error(std::string message) { return Error { std::move(message) }; }

} // namespace tarnwell

// Evaluates a Result expression; on error returns the error from the enclosing
// function, otherwise yields the value. GNU statement expression (g++ only).
#define TRY(expression)                                     \
    ({                                                      \
        auto _try_result = (expression);                    \
        if (_try_result.is_error())                         \
            return _try_result.release_error();             \
        _try_result.release_value();                        \
    })
