#include "platform/PathRules.h"

#include <windows.h>

namespace tolmi {

namespace {

bool is_separator(wchar_t c)
{
    return c == L'/' || c == L'\\';
}

bool is_drive(std::string_view text)
{
    return text.size() >= 2 && text[1] == ':'
        && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

}

PathFlavor native_path_flavor()
{
    return PathFlavor::Windows;
}

bool same_path_step(std::filesystem::path const& a, std::filesystem::path const& b)
{
    std::wstring const& x = a.native();
    std::wstring const& y = b.native();
    if (x.size() != y.size())
        return false;
    // A root directory step is a separator of either kind.
    if (x.size() == 1 && is_separator(x[0]) && is_separator(y[0]))
        return true;
    // The file system's own rule: ordinal, without regard to case (no locale's collation).
    return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), TRUE)
        == CSTR_EQUAL;
}

std::filesystem::path without_extended_prefix(std::filesystem::path const& path)
{
    std::wstring const& text = path.native();
    auto prefixed = [&](std::wstring_view prefix) {
        if (text.size() < prefix.size())
            return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            wchar_t c = text[i];
            wchar_t p = prefix[i];
            bool letter = p >= L'A' && p <= L'Z';
            if (is_separator(p) ? !is_separator(c) : (c != p && !(letter && c == p + (L'a' - L'A'))))
                return false;
        }
        return true;
    };
    if (prefixed(L"\\\\?\\UNC\\"))
        return std::filesystem::path(L"\\\\" + text.substr(8));
    if (prefixed(L"\\\\?\\"))
        return std::filesystem::path(text.substr(4));
    return path;
}

std::filesystem::path system_final_path(std::filesystem::path const& absolute)
{
    std::filesystem::path existing = absolute;
    std::filesystem::path rest;
    std::error_code error;
    while (!std::filesystem::exists(existing, error)) {
        if (!existing.has_relative_path())
            return absolute;
        rest = rest.empty() ? existing.filename() : existing.filename() / rest;
        existing = existing.parent_path();
    }
    // No access is asked for: only the name of what the handle finally opened.
    HANDLE handle = CreateFileW(existing.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return absolute;
    std::wstring final_name(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handle, final_name.data(), static_cast<DWORD>(final_name.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length >= final_name.size()) {
        final_name.resize(length);
        length = GetFinalPathNameByHandleW(handle, final_name.data(), static_cast<DWORD>(final_name.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    CloseHandle(handle);
    if (length == 0 || length >= final_name.size())
        return absolute;
    final_name.resize(length);
    auto resolved = without_extended_prefix(std::filesystem::path(final_name));
    return rest.empty() ? resolved : resolved / rest;
}

std::size_t longest_path_length()
{
    return 32767 - 1;
}

std::string local_path_of_file_url(std::string_view url_path)
{
    if (url_path.size() >= 3 && url_path[0] == '/' && is_drive(url_path.substr(1)))
        return std::string(url_path.substr(1));
    return std::string(url_path);
}

}
