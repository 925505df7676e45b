#include "platform/OpenFolder.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

#include "platform/PathRules.h"

namespace tolmi {

namespace fs = std::filesystem;

// Windows acts by name, so the folder's handle is what keeps the name true: it is held with
// read access and without delete sharing, and the system then refuses to rename or remove the
// folder, or to move a folder above it, until the handle closes. Names inside it are opened
// as reparse points, so a link or junction there is seen, not followed.

namespace {

std::error_code last_error()
{
    return { static_cast<int>(GetLastError()), std::system_category() };
}

HANDLE handle_of(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

SystemResult<fs::path> final_path_of(HANDLE handle)
{
    std::wstring name(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        DWORD length = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            return std::unexpected(last_error());
        if (length < name.size()) {
            name.resize(length);
            return fs::path(name);
        }
        name.resize(length);
    }
    return std::unexpected(std::make_error_code(std::errc::filename_too_long));
}

// The name inside the folder, in the extended-length form that takes any length.
fs::path inside(fs::path const& real_path, fs::path const& name)
{
    auto plain = real_path.native();
    if (plain.starts_with(L"\\\\"))
        return fs::path(L"\\\\?\\UNC\\" + plain.substr(2)) / name;
    return fs::path(L"\\\\?\\" + plain) / name;
}

bool is_reparse_point(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info {};
    return GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

HANDLE open_folder_handle(fs::path const& path, DWORD flags)
{
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

}

std::error_code SystemHandle::close()
{
    if (m_value == none)
        return {};
    return CloseHandle(handle_of(std::exchange(m_value, none))) ? std::error_code {} : last_error();
}

std::error_code OutputFile::write(std::span<std::uint8_t const> bytes)
{
    while (!bytes.empty()) {
        DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(handle_of(m_handle.get()), bytes.data(), chunk, &written, nullptr))
            return last_error();
        bytes = bytes.subspan(written);
    }
    return {};
}

SystemResult<OpenFolder> OpenFolder::open(fs::path const& folder)
{
    HANDLE handle = open_folder_handle(folder, 0);
    if (handle == INVALID_HANDLE_VALUE)
        return std::unexpected(last_error());
    return adopt(SystemHandle(reinterpret_cast<std::intptr_t>(handle)));
}

SystemResult<OpenFolder> OpenFolder::adopt(SystemHandle handle)
{
    BY_HANDLE_FILE_INFORMATION info {};
    if (!GetFileInformationByHandle(handle_of(handle.get()), &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    auto real = final_path_of(handle_of(handle.get()));
    if (!real)
        return std::unexpected(real.error());
    return OpenFolder(std::move(handle), without_extended_prefix(*real));
}

// The handle is opened without delete sharing and stays open until the file has its final
// name: while it is open, the system refuses another process's DeleteFile of the part (its
// sweep), and the rename is done through the handle itself.
SystemResult<OutputFile> OpenFolder::create_file(fs::path const& name) const
{
    // A new file only: whatever is there already, a link included, is refused, never followed.
    HANDLE handle = CreateFileW(inside(m_real_path, name).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
        CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::unexpected(last_error());
    return OutputFile(SystemHandle(reinterpret_cast<std::intptr_t>(handle)));
}

// Windows keeps no permission bits: a file's access comes from the rules its folder hands
// down, and the replacement, made in the same folder, is handed the same ones.
std::error_code OpenFolder::give_permissions_of(fs::path const&, OutputFile&) const
{
    return {};
}

SystemResult<std::vector<fs::path>> OpenFolder::file_names() const
{
    WIN32_FIND_DATAW found {};
    HANDLE search = FindFirstFileExW(
        inside(m_real_path, L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND)
            return std::vector<fs::path> {};
        return std::unexpected(last_error());
    }
    std::vector<fs::path> names;
    do {
        if (!(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            names.emplace_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    auto error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES)
        return std::unexpected(std::error_code(static_cast<int>(error), std::system_category()));
    return names;
}

// A file that `create_file` has open is shared for reading alone, so the system refuses to
// delete it until its handle closes.
std::error_code OpenFolder::remove_unless_held(fs::path const& name) const
{
    auto path = inside(m_real_path, name);
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return last_error();
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        return std::make_error_code(std::errc::invalid_argument);
    if (!DeleteFileW(path.c_str()))
        return last_error();
    return {};
}

SystemResult<OpenFolder> OpenFolder::make_folder(fs::path const& name, bool exist_ok) const
{
    auto path = inside(m_real_path, name);
    if (!CreateDirectoryW(path.c_str(), nullptr) && !(exist_ok && GetLastError() == ERROR_ALREADY_EXISTS))
        return std::unexpected(last_error());
    HANDLE raw = open_folder_handle(path, FILE_FLAG_OPEN_REPARSE_POINT);
    if (raw == INVALID_HANDLE_VALUE)
        return std::unexpected(last_error());
    SystemHandle handle(reinterpret_cast<std::intptr_t>(raw));
    if (is_reparse_point(raw))
        return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    return adopt(std::move(handle));
}

SystemResult<fs::file_type> OpenFolder::type_of(fs::path const& name) const
{
    DWORD attributes = GetFileAttributesW(inside(m_real_path, name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return fs::file_type::not_found;
        return std::unexpected(std::error_code(static_cast<int>(error), std::system_category()));
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return fs::file_type::symlink;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return fs::file_type::directory;
    return fs::file_type::regular;
}

std::error_code OpenFolder::remove(fs::path const& name) const
{
    auto path = inside(m_real_path, name);
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return last_error();
    // A junction or folder link is a folder to the system: removing it removes the link alone.
    bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
    if (!(folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str())))
        return last_error();
    return {};
}

// The folder's handle is held without delete sharing, so its path names the same folder here.
// The part is renamed through its own open handle: it is never without a holder on the way.
std::error_code OpenFolder::replace(OutputFile& file, fs::path const&, fs::path const& to) const
{
    HANDLE handle = handle_of(file.m_handle.get());
    // What closing would report of the bytes, before they take the target's place.
    if (!FlushFileBuffers(handle))
        return last_error();
    std::wstring target = inside(m_real_path, to).wstring();
    std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, target.data(), rename->FileNameLength);
    if (!SetFileInformationByHandle(handle, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())))
        return last_error();
    return file.close();
}

// Windows looks names up by the whole path: the walk keeps the folder's name alone.
SystemResult<PathWalk> PathWalk::from_root(fs::path const& root)
{
    return PathWalk(SystemHandle(), root);
}

SystemResult<PathWalk::Step> PathWalk::look(fs::path const& name) const
{
    auto path = m_path / name;
    std::error_code error;
    auto status = fs::symlink_status(path, error);
    if (error || status.type() == fs::file_type::not_found || status.type() == fs::file_type::none)
        return Step {};
    if (status.type() != fs::file_type::symlink)
        return Step { status.type(), {} };
    auto target = fs::read_symlink(path, error);
    if (error)
        return std::unexpected(error);
    return Step { fs::file_type::symlink, std::move(target) };
}

std::error_code PathWalk::enter(fs::path const& name)
{
    m_path /= name;
    return {};
}

std::error_code PathWalk::leave()
{
    m_path = m_path.parent_path();
    return {};
}

}

