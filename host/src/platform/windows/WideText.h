#pragma once

#include <string>
#include <string_view>

namespace tolmi {

// The bridge speaks UTF-8; the system's calls take UTF-16. Text that is no valid UTF-8 (or
// UTF-16) converts to nothing rather than to something else.
std::wstring wide_from_utf8(std::string_view text);
std::string utf8_from_wide(std::wstring_view text);

// The system's description of a Win32 or COM error code, in one line, with the code.
std::string system_error_text(unsigned long code);

}
