#pragma once

#include <filesystem>
#include <string_view>

#include "base/Error.h"

namespace tolmi {

// The per-user folders the host works with. On Windows the application-data folder is the
// roaming application data followed by the identifier, and the configuration folder is the
// same folder; the Linux layer follows XDG and keeps them the same folder as well, so the
// database and the audio files lie side by side on every platform.
struct KnownFolders {
    std::filesystem::path app_data;   // base folder 14 of path.resolve_directory
    std::filesystem::path app_config; // where sql.load places its database files
    std::filesystem::path documents;
    std::filesystem::path desktop;
    std::filesystem::path downloads;
};

// Resolves the folders for the application named by `identifier` ("com.tolmi.app").
// Creates nothing.
Result<KnownFolders> resolve_known_folders(std::string_view identifier);

}
