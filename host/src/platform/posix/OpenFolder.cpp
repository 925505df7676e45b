#include "platform/OpenFolder.h"

#include <cerrno>
#include <climits>
#include <memory>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolmi {

namespace fs = std::filesystem;

namespace {

std::error_code last_error()
{
    return { errno, std::generic_category() };
}

// The kernel names what an open descriptor refers to through its entry in /proc.
SystemResult<fs::path> path_of(int fd)
{
    auto link = "/proc/self/fd/" + std::to_string(fd);
    std::string target(PATH_MAX, '\0');
    auto length = ::readlink(link.c_str(), target.data(), target.size());
    if (length < 0)
        return std::unexpected(last_error());
    if (static_cast<std::size_t>(length) >= target.size())
        return std::unexpected(std::make_error_code(std::errc::filename_too_long));
    target.resize(static_cast<std::size_t>(length));
    return fs::path(target);
}

}

std::error_code SystemHandle::close()
{
    if (m_value == none)
        return {};
    return ::close(static_cast<int>(std::exchange(m_value, none))) == 0 ? std::error_code {} : last_error();
}

std::error_code OutputFile::write(std::span<std::uint8_t const> bytes)
{
    while (!bytes.empty()) {
        auto written = ::write(static_cast<int>(m_handle.get()), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return last_error();
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

SystemResult<OpenFolder> OpenFolder::open(fs::path const& folder)
{
    int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(last_error());
    return adopt(SystemHandle(fd));
}

SystemResult<OpenFolder> OpenFolder::adopt(SystemHandle handle)
{
    auto real = path_of(static_cast<int>(handle.get()));
    if (!real)
        return std::unexpected(real.error());
    return OpenFolder(std::move(handle), std::move(*real));
}

// The hold is an advisory lock on the file's open description, kept by a duplicate descriptor
// so that it outlasts the writing descriptor's close and the rename that follows. It is taken
// before the file has its name: a sweep, of this process or another, that finds the name finds
// it held. So the file is made without a name (O_TMPFILE), locked, and only then linked in; on a
// file system that cannot make one, it is made under a name that no sweep takes (`name` with
// ".new" added), locked, and renamed.
SystemResult<OutputFile> OpenFolder::create_file(fs::path const& name) const
{
    int dir = static_cast<int>(m_handle.get());
    int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    bool unnamed = fd >= 0;
    fs::path birth_name = name;
    birth_name += ".new";
    if (!unnamed) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return std::unexpected(last_error());
        fd = ::openat(dir, birth_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            return std::unexpected(last_error());
    }
    SystemHandle handle(fd);
    auto given_up = [&](std::error_code error) -> SystemResult<OutputFile> {
        if (!unnamed)
            ::unlinkat(dir, birth_name.c_str(), 0);
        return std::unexpected(error);
    };
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return given_up(last_error());
    int hold = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (hold < 0)
        return given_up(last_error());
    SystemHandle held(hold);
    if (unnamed) {
        // Linking a descriptor by its own entry needs no privilege, unlike AT_EMPTY_PATH.
        auto self = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return given_up(last_error());
    } else if (::renameat(dir, birth_name.c_str(), dir, name.c_str()) != 0) {
        return given_up(last_error());
    }
    return OutputFile(std::move(handle), std::move(held));
}

std::error_code OpenFolder::give_permissions_of(fs::path const& target, OutputFile& file) const
{
    struct stat status {};
    if (::fstatat(static_cast<int>(m_handle.get()), target.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? std::error_code {} : last_error();
    if (!S_ISREG(status.st_mode))
        return {};
    // The access bits alone: a set-user or set-group bit stays with the content it was set for.
    if (::fchmod(static_cast<int>(file.m_handle.get()), status.st_mode & 0777) != 0)
        return last_error();
    return {};
}

SystemResult<std::vector<fs::path>> OpenFolder::file_names() const
{
    int fd = ::openat(static_cast<int>(m_handle.get()), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(last_error());
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        auto error = last_error();
        ::close(fd);
        return std::unexpected(error);
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closing(listing, ::closedir);
    std::vector<fs::path> names;
    while (true) {
        errno = 0;
        auto const* entry = ::readdir(listing);
        if (!entry) {
            if (errno != 0)
                return std::unexpected(last_error());
            return names;
        }
        bool plain = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat status {};
            plain = ::fstatat(::dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISREG(status.st_mode);
        }
        if (plain)
            names.emplace_back(entry->d_name);
    }
}

std::error_code OpenFolder::remove_unless_held(fs::path const& name) const
{
    int dir = static_cast<int>(m_handle.get());
    int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return last_error();
    SystemHandle opened(fd);
    struct stat locked {};
    if (::fstat(fd, &locked) != 0)
        return last_error();
    if (!S_ISREG(locked.st_mode))
        return std::make_error_code(std::errc::invalid_argument);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return last_error();
    // Removed only while the name still names the file that was found unheld.
    struct stat named {};
    if (::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return last_error();
    if (named.st_dev != locked.st_dev || named.st_ino != locked.st_ino)
        return std::make_error_code(std::errc::device_or_resource_busy);
    return ::unlinkat(dir, name.c_str(), 0) == 0 ? std::error_code {} : last_error();
}

SystemResult<OpenFolder> OpenFolder::make_folder(fs::path const& name, bool exist_ok) const
{
    int dir = static_cast<int>(m_handle.get());
    if (::mkdirat(dir, name.c_str(), 0777) != 0 && !(exist_ok && errno == EEXIST))
        return std::unexpected(last_error());
    int fd = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // With O_PATH a link in the folder's place reads as "not a folder": say what it is.
        struct stat status {};
        if (errno == ENOTDIR && ::fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
            errno = ELOOP;
        return std::unexpected(last_error());
    }
    return adopt(SystemHandle(fd));
}

SystemResult<fs::file_type> OpenFolder::type_of(fs::path const& name) const
{
    struct stat status {};
    if (::fstatat(static_cast<int>(m_handle.get()), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return fs::file_type::not_found;
        return std::unexpected(last_error());
    }
    if (S_ISDIR(status.st_mode))
        return fs::file_type::directory;
    if (S_ISLNK(status.st_mode))
        return fs::file_type::symlink;
    if (S_ISREG(status.st_mode))
        return fs::file_type::regular;
    return fs::file_type::unknown;
}

std::error_code OpenFolder::remove(fs::path const& name) const
{
    auto type = type_of(name);
    if (!type)
        return type.error();
    if (*type == fs::file_type::not_found)
        return std::make_error_code(std::errc::no_such_file_or_directory);
    int flags = *type == fs::file_type::directory ? AT_REMOVEDIR : 0;
    return ::unlinkat(static_cast<int>(m_handle.get()), name.c_str(), flags) == 0 ? std::error_code {} : last_error();
}

// The lock's duplicate descriptor keeps the file held past the writing descriptor's close.
std::error_code OpenFolder::replace(OutputFile& file, fs::path const& from, fs::path const& to) const
{
    if (auto error = file.close())
        return error;
    int dir = static_cast<int>(m_handle.get());
    return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0 ? std::error_code {} : last_error();
}

SystemResult<PathWalk> PathWalk::from_root(fs::path const& root)
{
    int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(last_error());
    return PathWalk(SystemHandle(fd), {});
}

SystemResult<PathWalk::Step> PathWalk::look(fs::path const& name) const
{
    int dir = static_cast<int>(m_handle.get());
    struct stat status {};
    if (::fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return Step {};
    if (S_ISDIR(status.st_mode))
        return Step { fs::file_type::directory, {} };
    if (!S_ISLNK(status.st_mode))
        return Step { S_ISREG(status.st_mode) ? fs::file_type::regular : fs::file_type::unknown, {} };
    std::string target(PATH_MAX, '\0');
    auto length = ::readlinkat(dir, name.c_str(), target.data(), target.size());
    if (length < 0)
        return std::unexpected(last_error());
    if (static_cast<std::size_t>(length) >= target.size())
        return std::unexpected(std::make_error_code(std::errc::filename_too_long));
    target.resize(static_cast<std::size_t>(length));
    return Step { fs::file_type::symlink, fs::path(target) };
}

std::error_code PathWalk::enter(fs::path const& name)
{
    int fd = ::openat(static_cast<int>(m_handle.get()), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return last_error();
    m_handle = SystemHandle(fd);
    return {};
}

std::error_code PathWalk::leave()
{
    return enter("..");
}

}

