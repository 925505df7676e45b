#include "platform/PathRules.h"

#include <climits>

namespace tolmi {

PathFlavor native_path_flavor()
{
    return PathFlavor::Posix;
}

bool same_path_step(std::filesystem::path const& a, std::filesystem::path const& b)
{
    return a.native() == b.native();
}

std::filesystem::path without_extended_prefix(std::filesystem::path const& path)
{
    return path;
}

std::filesystem::path system_final_path(std::filesystem::path const& absolute)
{
    return absolute;
}

std::size_t longest_path_length()
{
    return PATH_MAX - 1;
}

std::string local_path_of_file_url(std::string_view url_path)
{
    return std::string(url_path);
}

}
