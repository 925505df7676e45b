#include "bridge/RunKey.h"

#include <array>
#include <cstdint>
#include <random>

namespace tolmi {

RunKey RunKey::generate()
{
    std::random_device device;
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(32);
    for (int word = 0; word < 4; ++word) {
        std::uint32_t bits = device();
        for (int nibble = 0; nibble < 8; ++nibble) {
            text.push_back(digits[bits & 0xF]);
            bits >>= 4;
        }
    }
    return RunKey(std::move(text));
}

RunKey::RunKey(std::string value)
    : m_value(std::move(value))
{
}

bool RunKey::matches(std::string_view candidate) const
{
    if (m_value.empty() || candidate.size() != m_value.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < m_value.size(); ++i)
        difference |= static_cast<unsigned char>(m_value[i] ^ candidate[i]);
    return difference == 0;
}

}
