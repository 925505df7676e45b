#pragma once

#include <string>
#include <vector>

#include "base/PathFlavor.h"

namespace tolmi {

// Appends a separator to every piece that does not end with "/" or "\", joins them, drops
// "." steps, lets ".." remove the step before it, and rebuilds the path with the flavor's
// separator. Answers "." when nothing is left.
std::string join_paths(std::vector<std::string> const& pieces, PathFlavor flavor);

}
