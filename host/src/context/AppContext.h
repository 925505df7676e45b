#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "assets/AssetMap.h"
#include "base/Error.h"
#include "context/Capability.h"
#include "context/HostConfig.h"
#include "context/PackageInfo.h"

namespace tolmi {

inline constexpr int default_icon_size = 32;

// Everything the host is given about the application. Made once at start-up on the context
// thread, then never changed: the main thread and the bridge's workers read it without locks.
struct AppContext {
    HostConfig config;
    PackageInfo package;
    PermissionAuthority authority;
    std::array<std::uint8_t, default_icon_size * default_icon_size * 4> default_icon {}; // RGBA, rows top to bottom
    std::unique_ptr<AssetMap const> assets;
    std::vector<std::string> page_scripts; // of a global script interface: none

    MainWindowConfig const& main_window() const { return config.windows.front(); }
    Capability const& capability() const { return authority.capability; }
};

// Assembles the context from the build-time constants and the embedded files. Fails only when
// a built-in value does not parse.
Result<AppContext> create_app_context(AssetMap assets);

// "scheme://host:port/path".
Result<ServerAddress> parse_server_address(std::string_view text);

}
