#pragma once

namespace tolmi {

// Which separator a joined path is rebuilt with.
enum class PathFlavor {
    Posix,   // "/"
    Windows, // "\", and an extended-length prefix is removed
};

}
