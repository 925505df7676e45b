#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolmi {

// The one window the host creates at start-up. Unset settings are left to the platform.
struct MainWindowConfig {
    std::string label;
    bool create_at_start { true };
    std::string url;   // "index.html" stands for the root path "/"
    bool use_https_scheme { false };
    std::string title;
    int width { 0 };
    int height { 0 };
    int min_width { 0 };
    int min_height { 0 };
    std::optional<int> max_width;
    std::optional<int> max_height;
    bool center { true };
    bool resizable { true };
    bool maximizable { true };
    bool minimizable { true };
    bool closable { true };
    bool fullscreen { false };
    bool maximized { false };
    bool visible { true };
    bool focus { true };
    bool focusable { true };
    bool decorations { true };
    bool shadow { true };
    bool transparent { false };
    bool always_on_top { false };
    bool always_on_bottom { false };
    bool visible_on_all_workspaces { false };
    bool content_protected { false };
    bool skip_taskbar { false };
    bool incognito { false };
    bool zoom_hotkeys { false };
    bool browser_extensions { false };
    bool javascript { true };
    bool drag_drop { true };
};

// A parsed "scheme://host:port/path" address.
struct ServerAddress {
    std::string scheme;
    std::string host;
    std::uint16_t port { 0 };
    std::string path;
};

struct HostConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<MainWindowConfig> windows;
    std::optional<std::string> content_security_policy;
    bool global_script_api { false };
    std::map<std::string, nlohmann::json> service_settings;
    // Build settings: the executable never contacts the development server.
    ServerAddress dev_server;
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;
};

}
