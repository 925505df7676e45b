#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolmi {

// Decodes "%XY" escapes into raw bytes. A "%" not followed by two hex digits stays as it is.
// The result may be invalid UTF-8; whoever uses it as text must check.
std::string percent_decode(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Length of the valid UTF-8 sequence at `i` of `s`, or 0 with `bad` set to the length of its
// longest valid prefix (at least 1), which a replacing decoder turns into one U+FFFD.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad);

}
