#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/Error.h"

namespace tolmi {

// A connection string of the form "sqlite:<file>", the file named relative to the
// application's configuration folder. Plain value; safe to copy between threads.
struct ConnectionString {
    std::string text;                 // exactly as the page sent it: the key of the pool table
    std::filesystem::path file_name;  // the part after the first ":", checked to stay inside the folder

    // Splits at the first ":" and accepts only the "sqlite" scheme. The file part must name a
    // file below the folder: no absolute path, drive, stream (":"), NUL or ".." step, with both
    // "/" and "\" taken as separators so that the same text is refused on every platform.
    static Result<ConnectionString> parse(std::string_view text);
};

}
