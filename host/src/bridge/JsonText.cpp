#include "bridge/JsonText.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace tolmi {

JsonText::JsonText(JsonText&& other) noexcept
    : m_block(std::move(other.m_block))
    , m_start(std::exchange(other.m_start, 0))
    , m_size(std::exchange(other.m_size, 0))
    , m_capacity(std::exchange(other.m_capacity, 0))
{
}

JsonText& JsonText::operator=(JsonText&& other) noexcept
{
    m_block = std::move(other.m_block);
    m_start = std::exchange(other.m_start, 0);
    m_size = std::exchange(other.m_size, 0);
    m_capacity = std::exchange(other.m_capacity, 0);
    return *this;
}

void JsonText::grow_block(std::size_t capacity)
{
    auto* grown = static_cast<char*>(std::realloc(m_block.get(), capacity));
    if (!grown)
        throw std::bad_alloc();
    (void)m_block.release();
    m_block.reset(grown);
    m_capacity = capacity;
}

void JsonText::reserve(std::size_t size)
{
    if (!m_block) {
        grow_block(headroom + std::max<std::size_t>(size, 64));
        m_start = headroom;
        return;
    }
    if (m_start + size <= m_capacity)
        return;
    // Doubling keeps appends cheap; a remapped block only takes memory as it is written.
    grow_block(std::max(m_start + size, m_capacity * 2));
}

void JsonText::append(std::string_view text)
{
    if (text.empty())
        return;
    std::memcpy(extend(text.size()), text.data(), text.size());
    m_size += text.size();
}

char* JsonText::extend(std::size_t count)
{
    reserve(m_size + count);
    return m_block.get() + m_start + m_size;
}

void JsonText::prepend(std::string_view text)
{
    if (text.size() <= m_start && m_block) {
        m_start -= text.size();
        m_size += text.size();
        std::memcpy(m_block.get() + m_start, text.data(), text.size());
        return;
    }
    reserve(m_size + text.size());
    char* at = m_block.get() + m_start;
    std::memmove(at + text.size(), at, m_size);
    std::memcpy(at, text.data(), text.size());
    m_size += text.size();
}

std::unique_ptr<char, JsonText::Free> JsonText::release(std::size_t& start)
{
    start = m_start;
    m_start = m_size = m_capacity = 0;
    return std::move(m_block);
}

}
