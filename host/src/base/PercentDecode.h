#pragma once

#include <string>
#include <string_view>

namespace tolmi {

// Decodes "%XY" escapes into raw bytes. A "%" not followed by two hex digits stays as it is.
// The result may be invalid UTF-8; whoever uses it as text must check.
std::string percent_decode(std::string_view text);

bool is_valid_utf8(std::string_view text);

}
