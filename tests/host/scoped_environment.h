// Sets (or clears) one environment variable for a scope and puts back what
// was there before, so a test leaves the process as it found it.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, std::optional<std::string> value) : m_name(std::move(name))
    {
        if (char const* previous = std::getenv(m_name.c_str()))
            m_previous = previous;
        apply(value);
    }
    ~ScopedEnvironment() { apply(m_previous); }

    ScopedEnvironment(ScopedEnvironment const&) = delete;
    ScopedEnvironment& operator=(ScopedEnvironment const&) = delete;

private:
    void apply(std::optional<std::string> const& value) const
    {
        if (value)
            setenv(m_name.c_str(), value->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }

    std::string m_name;
    std::optional<std::string> m_previous;
};
