#pragma once

#include <filesystem>
#include <string>

#include <windows.h>

namespace tolmi::testing {

// The shipped executable, built beside the test program.
inline std::filesystem::path built_executable()
{
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (length < self.size()) {
            self.resize(length);
            break;
        }
        self.resize(self.size() * 2);
    }
    return std::filesystem::path(self).parent_path() / L"tolmi.exe";
}

}
