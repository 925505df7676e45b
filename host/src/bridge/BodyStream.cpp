#include "bridge/BodyStream.h"

#include <algorithm>
#include <string>

namespace tolmi {

Result<std::size_t> MemoryBodyStream::read(std::span<std::uint8_t> buffer)
{
    auto count = std::min(buffer.size(), m_bytes.size() - m_offset);
    std::copy_n(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_offset), count, buffer.begin());
    m_offset += count;
    return count;
}

Result<std::vector<std::uint8_t>> read_whole_body(BodyStream& stream, std::size_t max_bytes)
{
    constexpr std::size_t chunk = 64 * 1024;
    std::vector<std::uint8_t> bytes;
    while (true) {
        auto offset = bytes.size();
        bytes.resize(offset + chunk);
        auto read = stream.read(std::span(bytes).subspan(offset));
        if (!read)
            return std::unexpected(read.error());
        bytes.resize(offset + *read);
        if (*read == 0)
            return bytes;
        if (bytes.size() > max_bytes)
            return make_error(ErrorCode::InvalidArgument,
                "the body is larger than the " + std::to_string(max_bytes) + " bytes this request takes");
    }
}

}
