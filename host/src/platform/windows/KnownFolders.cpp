#include "platform/KnownFolders.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "platform/PathRules.h"
#include "platform/windows/WideText.h"

namespace tolmi {

namespace {

Result<std::filesystem::path> known_folder(KNOWNFOLDERID const& id, std::string_view name)
{
    // KF_FLAG_DONT_VERIFY: the folder is named, not created or checked; the file requests
    // report a missing folder when they touch it.
    wchar_t* raw = nullptr;
    HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &raw);
    std::filesystem::path path;
    if (SUCCEEDED(hr) && raw)
        path = raw;
    CoTaskMemFree(raw);
    if (FAILED(hr) || path.empty())
        return make_error(ErrorCode::NotFound,
            "the user's " + std::string(name) + " folder cannot be resolved: " + system_error_text(static_cast<unsigned long>(hr)));
    return path;
}

}

Result<KnownFolders> resolve_known_folders(std::string_view identifier)
{
    auto roaming = known_folder(FOLDERID_RoamingAppData, "roaming application-data");
    if (!roaming)
        return std::unexpected(roaming.error());
    KnownFolders folders;
    folders.app_data = *roaming / path_from_utf8(identifier);
    folders.app_config = folders.app_data;
    // A user folder that cannot be resolved allows nothing rather than failing the others.
    folders.documents = known_folder(FOLDERID_Documents, "Documents").value_or(std::filesystem::path {});
    folders.desktop = known_folder(FOLDERID_Desktop, "Desktop").value_or(std::filesystem::path {});
    folders.downloads = known_folder(FOLDERID_Downloads, "Downloads").value_or(std::filesystem::path {});
    return folders;
}

}
