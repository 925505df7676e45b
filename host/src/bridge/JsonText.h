#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace tolmi {

// A reply's JSON text, written once in one block and handed over as it stands. The block
// grows with realloc: the allocator remaps a large block rather than copying it, so a large
// answer takes its own size once while it is written instead of twice at every growth. A
// little room is kept in front, so that the transport can put its envelope around the value
// without moving it.
//
// Threads: one at a time; it may move between threads.
class JsonText {
public:
    // Room kept in front of the text for `prepend`.
    static constexpr std::size_t headroom = 16;

    JsonText() = default;
    explicit JsonText(std::string_view text) { append(text); }
    JsonText(JsonText&& other) noexcept;
    JsonText& operator=(JsonText&& other) noexcept;
    JsonText(JsonText const&) = delete;
    JsonText& operator=(JsonText const&) = delete;
    ~JsonText() = default;

    std::string_view view() const { return { m_block.get() + m_start, m_size }; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    void append(std::string_view text);
    void push_back(char c)
    {
        if (m_start + m_size == m_capacity)
            reserve(m_size + 1);
        m_block.get()[m_start + m_size++] = c;
    }
    // Room for `count` more bytes, written by the caller; the text then grows by `commit`.
    char* extend(std::size_t count);
    void commit(std::size_t count) { m_size += count; }
    // Drops the text from `size` on.
    void truncate(std::size_t size)
    {
        if (size < m_size)
            m_size = size;
    }
    // Puts `text` in front: into the room kept there when it fits, else by moving the text.
    void prepend(std::string_view text);
    // Makes room for `size` bytes of text in all, never less than what is there.
    void reserve(std::size_t size);

    struct Free {
        void operator()(char* block) const { std::free(block); }
    };
    // The block for a transport that hands it on without copying: the text starts `start`
    // bytes into it and is `size()` long. The block is freed with std::free; this is empty after.
    std::unique_ptr<char, Free> release(std::size_t& start);

private:
    void grow_block(std::size_t capacity);

    std::unique_ptr<char, Free> m_block;
    std::size_t m_start { 0 };
    std::size_t m_size { 0 };
    std::size_t m_capacity { 0 };
};

}
