#include "context/SemanticVersion.h"

#include <charconv>

namespace tolmi {

namespace {

bool identifiers_valid(std::string_view text, bool numeric_without_leading_zero)
{
    if (text.empty())
        return false;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('.', start);
        std::string_view part = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty())
            return false;
        bool numeric = true;
        for (char c : part) {
            bool digit = c >= '0' && c <= '9';
            bool alnum = digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
            if (!alnum)
                return false;
            numeric = numeric && digit;
        }
        if (numeric_without_leading_zero && numeric && part.size() > 1 && part[0] == '0')
            return false;
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

}

Result<SemanticVersion> parse_semantic_version(std::string_view text)
{
    auto invalid = [&] { return make_error(ErrorCode::InvalidArgument, "invalid semantic version \"" + std::string(text) + "\""); };
    SemanticVersion version;
    std::string_view rest = text;
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        version.build = std::string(rest.substr(plus + 1));
        if (!identifiers_valid(version.build, false))
            return invalid();
        rest = rest.substr(0, plus);
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(rest.substr(dash + 1));
        if (!identifiers_valid(version.pre_release, true))
            return invalid();
        rest = rest.substr(0, dash);
    }
    std::uint64_t* parts[] = { &version.major, &version.minor, &version.patch };
    for (std::size_t i = 0; i < 3; ++i) {
        std::size_t end = i < 2 ? rest.find('.') : rest.size();
        if (end == std::string_view::npos || end == 0)
            return invalid();
        std::string_view number = rest.substr(0, end);
        if (number.size() > 1 && number[0] == '0')
            return invalid();
        auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), *parts[i]);
        if (ec != std::errc {} || ptr != number.data() + number.size())
            return invalid();
        rest = i < 2 ? rest.substr(end + 1) : std::string_view {};
    }
    return version;
}

}
