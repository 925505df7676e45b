#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/PathFlavor.h"

namespace tolmi {

// How the system's own paths behave, where the bridge's path and file requests need to know:
// Windows compares paths without regard to letter case, takes "/" and "\" alike, writes
// extended-length paths with a "\\?\" prefix and spells a file URL's drive as "/C:/". One
// implementation per system, chosen by the build; each function is pure and thread-safe.

// The separator that path.join rebuilds a path with.
PathFlavor native_path_flavor();

// Whether two steps of a path (a root, a folder or a file name) name the same thing.
bool same_path_step(std::filesystem::path const& a, std::filesystem::path const& b);

// The path in its plain form: an extended-length prefix removed ("\\?\C:\x" is "C:\x",
// "\\?\UNC\server\share" is "\\server\share"); any other path as it is.
std::filesystem::path without_extended_prefix(std::filesystem::path const& path);

// The absolute path with the links that only the system itself can follow resolved, as the
// system names its final target: on Windows junctions and symbolic links (which the standard
// library does not read there) and the letter case the file system stores; the part below the
// nearest existing folder is kept as written. On POSIX the path as it is: the portable link
// walk already follows every link there. Answers the path unchanged when it cannot be opened.
std::filesystem::path system_final_path(std::filesystem::path const& absolute);

// The most characters of its own form (bytes on POSIX, UTF-16 units on Windows) that the
// system takes in one path: PATH_MAX less its terminating NUL; 32,767 less the NUL on Windows,
// the limit of an extended-length path.
std::size_t longest_path_length();

// The local path that a file URL's decoded path stands for ("/C:/x" is "C:/x" on Windows).
std::string local_path_of_file_url(std::string_view url_path);

// Paths travel through the bridge as UTF-8 text; the system's calls take the path's own form.
inline std::filesystem::path path_from_utf8(std::string_view text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string path_to_utf8(std::filesystem::path const& path)
{
    auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

}
