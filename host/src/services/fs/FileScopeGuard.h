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

    // What a request means to do with its path.
    enum class Use {
        Open, // read or make it: a link at its end is followed
        Write, // write a file there: as Open, but a folder of the fixed part itself is no
               // place for a file, even while it is missing
        Remove, // remove it: a link at its end is the thing removed, and a folder of the
                // fixed part itself may not go, only what lies below it
    };

    struct ScopedPath {
        std::filesystem::path path;     // as sent (a file URL as its path), prefix and all
        std::filesystem::path resolved; // links followed: the form that was found in scope
        std::size_t missing_steps { 0 }; // trailing steps of `resolved` that did not exist
    };

    // Turns the page's path text (a plain absolute path or a file URL) into the path to work
    // on, or refuses it. Links are resolved before the test, for a path that does not exist
    // yet through its nearest existing parent, so a link inside an allowed folder cannot lead
    // outside it. Whoever then acts on the path opens `resolved`'s folder and tests where
    // that folder really is with `allows`, so that a link swapped in meanwhile cannot lead
    // outside either.
    Result<ScopedPath> resolve(std::string_view path_text, Use use = Use::Open) const;
    // `resolve`'s path as sent.
    Result<std::filesystem::path> check(std::string_view path_text) const;

    // Whether a path given in its final form (links followed, as the system names an opened
    // folder) lies in scope.
    bool allows(std::filesystem::path const& resolved, Use use = Use::Open) const;

    // Allows exactly this file from now on (not its folder, not its neighbours).
    void add_chosen_file(std::filesystem::path const& file);

private:
    bool is_scope_folder(std::filesystem::path const& resolved) const;

    std::vector<std::filesystem::path> m_folders;
    mutable std::mutex m_mutex;
    std::vector<std::filesystem::path> m_chosen_files; // resolved forms
};

// The page's path text as a path: a file URL becomes its path, a path with a ".." step (also
// as "%2e%2e", with either separator), a NUL (also as "%00"), one longer than the system
// takes, or another kind of URL is refused.
Result<std::filesystem::path> path_from_text(std::string_view path_text);

struct ResolvedPath {
    std::filesystem::path path;
    std::size_t missing_steps { 0 }; // trailing steps below the nearest existing folder
};

// The path with every link followed, "." and ".." steps applied; the part below the nearest
// existing folder is kept as written. With `follow_last` false a link at the very end is
// kept as the link itself. Fails only on a loop of links. Each step costs its own length:
// nothing is looked up below the first missing step.
Result<ResolvedPath> resolve_links(std::filesystem::path const& absolute, bool follow_last = true);

}
