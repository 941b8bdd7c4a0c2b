// Move-only holders for GLib-side references. Each holder adopts the reference
// it is given (it does not add one) and drops it when destroyed.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <utility>

namespace tarnwell {

template<typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    // Adopts `object`: the caller's reference now belongs to the holder.
    explicit GObjectPtr(T* object) : m_object(object) {}
    ~GObjectPtr() { reset(); }

    GObjectPtr(GObjectPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }
    GObjectPtr(GObjectPtr const&) = delete;
    GObjectPtr& operator=(GObjectPtr const&) = delete;

    // Takes a new reference on a borrowed object.
    static GObjectPtr ref(T* object) { return GObjectPtr(object ? static_cast<T*>(g_object_ref(object)) : nullptr); }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    T* release() { return std::exchange(m_object, nullptr); }

    void reset(T* object = nullptr)
    {
        if (m_object)
            g_object_unref(m_object);
        m_object = object;
    }

private:
    T* m_object { nullptr };
};

// Shared ownership of a GObject reference, adopted like GObjectPtr. Release
// only on the main thread when the object belongs to GTK or WebKit.
template<typename T>
std::shared_ptr<T> adopt_shared(T* object)
{
    return std::shared_ptr<T>(object, [](T* held) {
        if (held)
            g_object_unref(held);
    });
}

// A GError out-parameter that frees itself.
class GErrorHolder {
public:
    GErrorHolder() = default;
    ~GErrorHolder() { g_clear_error(&m_error); }
    GErrorHolder(GErrorHolder const&) = delete;
    GErrorHolder& operator=(GErrorHolder const&) = delete;

    GError** out() { g_clear_error(&m_error); return &m_error; }
    GError* get() const { return m_error; }
    explicit operator bool() const { return m_error != nullptr; }
    char const* message() const { return m_error ? m_error->message : "unknown error"; }

private:
    GError* m_error { nullptr };
};

// A g_malloc'ed string.
class GCharPtr {
public:
    explicit GCharPtr(char* text = nullptr) : m_text(text) {}
    ~GCharPtr() { g_free(m_text); }
    GCharPtr(GCharPtr&& other) noexcept : m_text(std::exchange(other.m_text, nullptr)) {}
    GCharPtr(GCharPtr const&) = delete;
    GCharPtr& operator=(GCharPtr const&) = delete;

    char const* get() const { return m_text; }
    explicit operator bool() const { return m_text != nullptr; }

private:
    char* m_text { nullptr };
};

} // namespace tarnwell
