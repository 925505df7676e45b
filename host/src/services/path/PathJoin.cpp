/*
 * Joins path pieces into one normalised path for POSIX or Windows style. The pieces are
 * concatenated with a separator after each one, a Windows long-path prefix is dropped, and the
 * root is split off. The remainder is then walked step by step to resolve "." and "..". The result
 * is rebuilt with the flavor's separator. Both "/" and "\" count as separators for either flavor.
 */
#include "services/path/PathJoin.h"

namespace tolmi {

namespace {

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

}

std::string join_paths(std::vector<std::string> const& pieces, PathFlavor flavor)
{
    std::string joined;
    for (auto const& piece : pieces) {
        joined += piece;
        // An empty piece adds a lone '/', which later becomes an empty step and is dropped. So
        // {"a", "", "b"} gives "a/b".
        if (piece.empty() || !is_separator(piece.back()))
            joined += '/';
    }

    char separator = flavor == PathFlavor::Windows ? '\\' : '/';
    if (flavor == PathFlavor::Windows) {
        // Both spellings of the long-path prefix are four characters long, hence erase(0, 4).
        for (auto prefix : { "\\\\?\\", "//?/" }) {
            if (joined.starts_with(prefix)) {
                joined.erase(0, 4);
                break;
            }
        }
    }

    // The root stays: "/" on POSIX, a drive ("C:") or a UNC start ("\\") on Windows.
    std::string root;
    std::size_t position = 0;
    if (flavor == PathFlavor::Windows && joined.size() >= 2 && is_separator(joined[0]) && is_separator(joined[1])) {
        root = "\\\\";
        position = 2;
    } else if (flavor == PathFlavor::Windows && joined.size() >= 2 && joined[1] == ':') {
        root = joined.substr(0, 2);
        position = 2;
        if (joined.size() > 2 && is_separator(joined[2])) {
            root += separator;
            position = 3;
        }
    } else if (!joined.empty() && is_separator(joined[0])) {
        root = std::string(1, separator);
        position = 1;
    }

    std::vector<std::string> steps;
    // The loop uses <= so the text after the last separator becomes a step too. Trailing
    // separators only produce empty steps, which are skipped.
    while (position <= joined.size()) {
        auto end = position;
        while (end < joined.size() && !is_separator(joined[end]))
            ++end;
        std::string step = joined.substr(position, end - position);
        position = end + 1;
        if (step.empty() || step == ".")
            continue;
        // Under a root, ".." at the top is dropped, so "/../a" becomes "/a". A relative
        // "a/../../b" keeps one "..", giving "../b".
        if (step == "..") {
            if (!steps.empty() && steps.back() != "..")
                steps.pop_back();
            else if (root.empty())
                steps.push_back(step); // a relative path may climb above its start
            continue;
        }
        steps.push_back(std::move(step));
    }

    std::string result = root;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (i > 0)
            result += separator;
        result += steps[i];
    }
    // Joining {"a", ".."} leaves no steps and no root, so "." is returned instead of an empty
    // string.
    return result.empty() ? "." : result;
}

}
