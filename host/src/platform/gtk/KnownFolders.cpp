#include "platform/KnownFolders.h"

#include <glib.h>

namespace tolmi {

namespace {

std::filesystem::path user_dir(GUserDirectory which, char const* fallback_name)
{
    // GLib reads user-dirs.dirs; without one it answers the home folder (or nothing), and the
    // home folder itself must never become an allowed folder by accident.
    char const* dir = g_get_user_special_dir(which);
    std::filesystem::path home = g_get_home_dir();
    if (dir && *dir && std::filesystem::path(dir) != home)
        return dir;
    return home / fallback_name;
}

}

Result<KnownFolders> resolve_known_folders(std::string_view identifier)
{
    char const* data_home = g_get_user_data_dir();
    if (!data_home || !*data_home)
        return make_error(ErrorCode::NotFound, "the user's data folder cannot be resolved");
    auto app = std::filesystem::path(data_home) / std::string(identifier);
    KnownFolders folders;
    folders.app_data = app;
    folders.app_config = app;
    folders.documents = user_dir(G_USER_DIRECTORY_DOCUMENTS, "Documents");
    folders.desktop = user_dir(G_USER_DIRECTORY_DESKTOP, "Desktop");
    folders.downloads = user_dir(G_USER_DIRECTORY_DOWNLOAD, "Downloads");
    return folders;
}

}
