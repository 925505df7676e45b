#include "services/sql/ConnectionString.h"

#include "platform/PathRules.h"

namespace tolmi {

namespace {

Error invalid(std::string_view text, std::string_view why)
{
    return Error { ErrorCode::InvalidArgument,
        "invalid connection string \"" + std::string(text) + "\": " + std::string(why) };
}

bool stays_inside_folder(std::string_view rest)
{
    if (rest.empty() || rest.front() == '/' || rest.front() == '\\')
        return false;
    if (rest.find(':') != std::string_view::npos || rest.find('\0') != std::string_view::npos)
        return false;
    std::size_t start = 0;
    while (start <= rest.size()) {
        auto end = rest.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = rest.size();
        if (rest.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    auto last = rest.back();
    return last != '/' && last != '\\';
}

}

Result<ConnectionString> ConnectionString::parse(std::string_view text)
{
    auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::unexpected(invalid(text, "expected \"sqlite:\" followed by a file name"));
    if (text.substr(0, colon) != "sqlite")
        return std::unexpected(invalid(text, "only the \"sqlite\" scheme is served"));
    auto rest = text.substr(colon + 1);
    if (!stays_inside_folder(rest))
        return std::unexpected(invalid(text, "the database must be a file inside the configuration folder"));
    return ConnectionString { std::string(text), path_from_utf8(rest) };
}

}
