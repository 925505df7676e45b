#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

namespace tolmi {

// The file requests' acts on the system, done inside a folder held open by its handle. The
// scope check follows links by name; between that check and the act a link could be swapped
// in along the path. So a request opens the checked folder, asks the system where the opened
// folder really is (and tests that against the scope), and then acts relative to the handle:
// whatever is renamed or linked along the folder's path afterwards, what is made, written or
// removed lands in the folder that was tested, and a link at the name acted on is never
// followed. One implementation per system, chosen by the build.
//
// Not shared between threads: a request opens, uses and closes its own.

template<typename T>
using SystemResult = std::expected<T, std::error_code>;

// A descriptor or handle of the system's, closed with the object. -1 is "none" on both systems
// (Windows' INVALID_HANDLE_VALUE).
class SystemHandle {
public:
    static constexpr std::intptr_t none = -1;

    explicit SystemHandle(std::intptr_t value = none)
        : m_value(value)
    {
    }
    SystemHandle(SystemHandle&& other) noexcept
        : m_value(std::exchange(other.m_value, none))
    {
    }
    SystemHandle& operator=(SystemHandle&& other) noexcept
    {
        if (this != &other) {
            close();
            m_value = std::exchange(other.m_value, none);
        }
        return *this;
    }
    ~SystemHandle() { close(); }

    std::intptr_t get() const { return m_value; }
    // The system's verdict on closing; nothing to say when there was no handle.
    std::error_code close();

private:
    std::intptr_t m_value;
};

// A file open for writing; closed with the object.
class OutputFile {
public:
    // Writes all the bytes, or fails with the system's error.
    std::error_code write(std::span<std::uint8_t const> bytes);
    // Closes the file; its error is the last word on whether the bytes arrived.
    std::error_code close() { return m_handle.close(); }

private:
    friend class OpenFolder;
    explicit OutputFile(SystemHandle handle, SystemHandle hold = SystemHandle())
        : m_handle(std::move(handle))
        , m_hold(std::move(hold))
    {
    }
    SystemHandle m_handle;
    SystemHandle m_hold; // where the system needs one, what keeps the file held after `close`
};

class OpenFolder {
public:
    // Opens the folder at the absolute path, links followed; fails with the system's error
    // (not there, not a folder, no right).
    static SystemResult<OpenFolder> open(std::filesystem::path const& folder);

    // Where the opened folder is, as the system names it now: every link resolved, in the
    // plain form the scope compares (no extended-length prefix).
    std::filesystem::path const& real_path() const { return m_real_path; }

    // A new file `name` in this folder for writing; one that is there already (a file, or a
    // link, which is never followed) is an error. The file is held from the moment it has its
    // name and while it is open (on POSIX until the object is gone, past its rename too):
    // `remove_unless_held`, in this process or another, leaves it alone.
    SystemResult<OutputFile> create_file(std::filesystem::path const& name) const;
    // Gives `file` the permission bits of the file `target` in this folder, so that a file
    // renamed over it grants what it granted; nothing when `target` is missing or no plain
    // file (a link there is not followed).
    std::error_code give_permissions_of(std::filesystem::path const& target, OutputFile& file) const;
    // The names of the plain files in this folder (no links, no folders), in no order.
    SystemResult<std::vector<std::filesystem::path>> file_names() const;
    // Removes the plain file `name` in this folder unless a file of `create_file` is open on it.
    std::error_code remove_unless_held(std::filesystem::path const& name) const;
    // Makes the folder `name` in this folder (one that is there already is no error with
    // `exist_ok`) and opens it; a link in its place is refused, not followed.
    SystemResult<OpenFolder> make_folder(std::filesystem::path const& name, bool exist_ok) const;
    // What `name` in this folder is, a link taken as itself; `not_found` when nothing is there.
    SystemResult<std::filesystem::file_type> type_of(std::filesystem::path const& name) const;
    // Removes the file, link or empty folder `name` in this folder (a link itself, never
    // where it leads).
    std::error_code remove(std::filesystem::path const& name) const;
    // Ends the writing of `file`, the file `from` of `create_file` in this folder, and gives it
    // the name `to`, replacing what is there (a link at `to` is replaced itself, never
    // followed). The file stays held until it has its new name, so no sweep can take it
    // between the two; an error of either step is the answer (the last word on whether the
    // bytes arrived, or why the name was not given).
    std::error_code replace(OutputFile& file, std::filesystem::path const& from, std::filesystem::path const& to) const;

private:
    // Takes over an opened folder's handle and learns where the folder is.
    static SystemResult<OpenFolder> adopt(SystemHandle handle);
    OpenFolder(SystemHandle handle, std::filesystem::path real_path)
        : m_handle(std::move(handle))
        , m_real_path(std::move(real_path))
    {
    }
    SystemHandle m_handle;
    std::filesystem::path m_real_path;
};

// A walk down a path one step at a time, each step looked up inside the folder reached before
// it (on POSIX through the folder's descriptor), so that a walk costs the length of its steps
// and not the length of the whole path at every step. Links are seen, never followed: the
// caller decides where they lead. Not shared between threads.
class PathWalk {
public:
    // Starts at a root ("/", "C:\").
    static SystemResult<PathWalk> from_root(std::filesystem::path const& root);

    struct Step {
        std::filesystem::file_type type { std::filesystem::file_type::not_found };
        std::filesystem::path link_target; // for a link
    };
    // What `name` is in the folder reached; `not_found` also when it cannot be looked at. Fails
    // only on a link that cannot be read.
    SystemResult<Step> look(std::filesystem::path const& name) const;
    // Moves into the folder `name` (no link), or back out to the folder above.
    std::error_code enter(std::filesystem::path const& name);
    std::error_code leave();

private:
    PathWalk(SystemHandle handle, std::filesystem::path path)
        : m_handle(std::move(handle))
        , m_path(std::move(path))
    {
    }
    SystemHandle m_handle;        // the folder reached, where the system can look inside it
    std::filesystem::path m_path; // the same folder by name, where it cannot
};

}
