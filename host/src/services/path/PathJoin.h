#pragma once

#include <string>
#include <vector>

namespace tolmi {

// Which separator a joined path is rebuilt with.
enum class PathFlavor {
    Posix,   // "/"
    Windows, // "\", and an extended-length prefix is removed
};

// Appends a separator to every piece that does not end with "/" or "\", joins them, drops
// "." steps, lets ".." remove the step before it, and rebuilds the path with the flavor's
// separator. Answers "." when nothing is left.
std::string join_paths(std::vector<std::string> const& pieces, PathFlavor flavor);

}
