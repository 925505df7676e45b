#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/Error.h"

namespace tolmi {

// A byte request's body as the transport hands it over: read once, front to back, by the
// command that takes it, on that command's thread. The transport never reads it itself, so a
// request that is dropped or refused on its headers costs no read, and a file write holds one
// chunk at a time instead of the whole body. Not shared: one reader at a time.
class BodyStream {
public:
    virtual ~BodyStream() = default;
    // Fills the front of `buffer` and says how much; 0 only at the end of the body. An error
    // when the transport fails midway.
    virtual Result<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
};

// A body already in memory (tests, and transports that have the bytes at hand).
class MemoryBodyStream final : public BodyStream {
public:
    explicit MemoryBodyStream(std::vector<std::uint8_t> bytes)
        : m_bytes(std::move(bytes))
    {
    }
    Result<std::size_t> read(std::span<std::uint8_t> buffer) override;

private:
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_offset { 0 };
};

// Reads the rest of `stream` into memory; refused once it passes `max_bytes`.
Result<std::vector<std::uint8_t>> read_whole_body(BodyStream& stream, std::size_t max_bytes);

}
