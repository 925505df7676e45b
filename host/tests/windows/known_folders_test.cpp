#include <gtest/gtest.h>

#include <random>
#include <string>

#include <windows.h>

#include "platform/KnownFolders.h"
#include "platform/PathRules.h"

using namespace tolmi;
namespace fs = std::filesystem;

namespace {

fs::path environment_folder(wchar_t const* name)
{
    wchar_t buffer[32768];
    DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
    return length > 0 && length < 32768 ? fs::path(std::wstring(buffer, length)) : fs::path();
}

bool lies_below(fs::path const& path, fs::path const& folder)
{
    auto p = path.begin();
    for (auto const& step : folder) {
        if (p == path.end() || !same_path_step(*p, step))
            return false;
        ++p;
    }
    return true;
}

}

TEST(WindowsKnownFolders, TheApplicationFolderIsTheIdentifierInRoamingApplicationData)
{
    auto folders = resolve_known_folders("com.tolmi.app");
    ASSERT_TRUE(folders) << folders.error().message;
    auto roaming = environment_folder(L"APPDATA");
    ASSERT_FALSE(roaming.empty()) << "the system sets APPDATA for every user";
    EXPECT_EQ(folders->app_data.filename().wstring(), L"com.tolmi.app");
    EXPECT_TRUE(same_path_step(folders->app_data.parent_path().wstring(), roaming.wstring()))
        << folders->app_data << " is not in " << roaming;
    // The database and the audio files lie side by side.
    EXPECT_EQ(folders->app_config, folders->app_data);
}

TEST(WindowsKnownFolders, TheUserFoldersAreTheProfilesOwn)
{
    auto folders = resolve_known_folders("com.tolmi.app");
    ASSERT_TRUE(folders) << folders.error().message;
    auto profile = environment_folder(L"USERPROFILE");
    ASSERT_FALSE(profile.empty());
    struct Case {
        char const* name;
        fs::path folder;
    };
    for (auto const& c : { Case { "Documents", folders->documents }, Case { "Desktop", folders->desktop },
             Case { "Downloads", folders->downloads }, Case { "application data", folders->app_data } }) {
        EXPECT_TRUE(c.folder.is_absolute()) << c.name << ": " << c.folder;
        EXPECT_TRUE(c.folder.has_root_name()) << c.name << " has no drive: " << c.folder;
        EXPECT_TRUE(lies_below(c.folder, profile)) << c.name << ": " << c.folder << " is not below " << profile;
    }
    // Three distinct folders: none of them is the profile folder itself.
    EXPECT_NE(folders->documents, profile);
    EXPECT_NE(folders->desktop, profile);
    EXPECT_NE(folders->downloads, profile);
    EXPECT_TRUE(fs::is_directory(folders->documents)) << folders->documents;
}

TEST(WindowsKnownFolders, ResolvingCreatesNothing)
{
    std::random_device random;
    std::string identifier = "com.tolmi.test-" + std::to_string(random());
    auto folders = resolve_known_folders(identifier);
    ASSERT_TRUE(folders) << folders.error().message;
    EXPECT_EQ(path_to_utf8(folders->app_data.filename()), identifier);
    EXPECT_FALSE(fs::exists(folders->app_data));
}
