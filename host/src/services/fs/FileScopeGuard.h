#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/Error.h"

namespace tolmi {

// The places the file requests may touch: every path at any depth below the fixed folders
// (application data, Documents, Desktop, Downloads), plus each file the user chose in the
// save dialog during this run. One object is shared by the file-system and dialog services;
// `check` and `add_chosen_file` may be called from any thread and are serialised by a mutex.
class FileScopeGuard {
public:
    explicit FileScopeGuard(std::vector<std::filesystem::path> folders);

    // Turns the page's path text (a plain absolute path or a file URL) into the path to work
    // on, or refuses it. Links are resolved before the test, for a path that does not exist
    // yet through its nearest existing parent, so a link inside an allowed folder cannot lead
    // outside it.
    Result<std::filesystem::path> check(std::string_view path_text) const;

    // Allows exactly this file from now on (not its folder, not its neighbours).
    void add_chosen_file(std::filesystem::path const& file);

private:
    std::vector<std::filesystem::path> m_folders;
    mutable std::mutex m_mutex;
    std::vector<std::filesystem::path> m_chosen_files; // resolved forms
};

// The page's path text as a path: a file URL becomes its path, a path with a ".." step (also
// as "%2e%2e", with either separator) or another kind of URL is refused.
Result<std::filesystem::path> path_from_text(std::string_view path_text);

// The path with every link followed, "." and ".." steps applied; the part below the nearest
// existing folder is kept as written. Fails only on a loop of links.
Result<std::filesystem::path> resolve_links(std::filesystem::path const& absolute);

}
