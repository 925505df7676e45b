#pragma once

#include <utility>

#include <glib-object.h>

namespace tolmi {

// Owns one reference to a GObject; moves, never copies.
template<typename T>
class GObjectRef {
public:
    GObjectRef() = default;
    // Takes over a reference the caller owns (a "transfer full" result).
    explicit GObjectRef(T* adopted)
        : m_object(adopted)
    {
    }
    GObjectRef(GObjectRef&& other) noexcept
        : m_object(std::exchange(other.m_object, nullptr))
    {
    }
    GObjectRef& operator=(GObjectRef&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }
    GObjectRef(GObjectRef const&) = delete;
    GObjectRef& operator=(GObjectRef const&) = delete;
    ~GObjectRef() { reset(); }

    void reset()
    {
        if (m_object)
            g_object_unref(m_object);
        m_object = nullptr;
    }
    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object { nullptr };
};

}
