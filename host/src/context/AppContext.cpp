#include "context/AppContext.h"

#include <charconv>

#include "context/GeneratedContext.h"

namespace tolmi {

namespace {

MainWindowConfig main_window_config()
{
    auto const& w = generated::main_window;
    MainWindowConfig c;
    c.label = w.label;
    c.create_at_start = true;
    c.url = w.url;
    c.use_https_scheme = false;
    c.title = w.title;
    c.width = w.width;
    c.height = w.height;
    c.min_width = w.min_width;
    c.min_height = w.min_height;
    c.center = w.center;
    c.resizable = w.resizable;
    c.maximizable = w.maximizable;
    c.minimizable = w.minimizable;
    c.closable = w.closable;
    c.fullscreen = w.fullscreen;
    c.maximized = w.maximized;
    c.visible = w.visible;
    c.focus = w.focus;
    c.focusable = true;
    c.decorations = w.decorations;
    c.shadow = w.shadow;
    c.transparent = w.transparent;
    c.always_on_top = w.always_on_top;
    c.always_on_bottom = w.always_on_bottom;
    c.visible_on_all_workspaces = w.visible_on_all_workspaces;
    c.content_protected = w.content_protected;
    c.skip_taskbar = w.skip_taskbar;
    c.incognito = w.incognito;
    c.zoom_hotkeys = w.zoom_hotkeys;
    c.browser_extensions = w.browser_extensions;
    c.javascript = true;
    c.drag_drop = w.drag_drop;
    return c;
}

ScopeFolder scope_folder(generated::ScopeFolderName name)
{
    switch (name) {
    case generated::ScopeFolderName::Documents:
        return ScopeFolder::Documents;
    case generated::ScopeFolderName::Desktop:
        return ScopeFolder::Desktop;
    case generated::ScopeFolderName::Downloads:
        return ScopeFolder::Downloads;
    case generated::ScopeFolderName::AppData:
        break;
    }
    return ScopeFolder::AppData;
}

// Only the manifests the capability draws on: one per request family it grants.
std::vector<PermissionManifest> permission_manifests()
{
    std::vector<PermissionManifest> manifests;
    for (std::string_view command : generated::capability_commands) {
        std::string family(command.substr(0, command.find('.')));
        if (manifests.empty() || manifests.back().name != family)
            manifests.push_back(PermissionManifest { family, {} });
        manifests.back().allow.emplace_back(command);
    }
    return manifests;
}

}

Result<ServerAddress> parse_server_address(std::string_view text)
{
    auto invalid = [&] { return make_error(ErrorCode::InvalidArgument, "invalid server address \"" + std::string(text) + "\""); };
    ServerAddress address;
    auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0)
        return invalid();
    address.scheme = std::string(text.substr(0, scheme_end));
    std::string_view rest = text.substr(scheme_end + 3);
    auto path_start = rest.find('/');
    std::string_view authority = rest.substr(0, path_start);
    address.path = path_start == std::string_view::npos ? "/" : std::string(rest.substr(path_start));
    auto colon = authority.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        return invalid();
    address.host = std::string(authority.substr(0, colon));
    std::string_view port = authority.substr(colon + 1);
    auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), address.port);
    if (port.empty() || ec != std::errc {} || ptr != port.data() + port.size() || address.port == 0)
        return invalid();
    return address;
}

Result<AppContext> create_app_context(AssetMap assets)
{
    // 1. The host configuration.
    HostConfig config;
    config.product_name = generated::product_name;
    config.version = generated::version;
    config.identifier = generated::identifier;
    config.windows.push_back(main_window_config());
    auto dev_server = parse_server_address(generated::dev_url);
    if (!dev_server)
        return std::unexpected(dev_server.error());
    config.dev_server = std::move(*dev_server);
    config.frontend_dist = generated::frontend_dist;
    config.bundle_icons.assign(generated::bundle_icons.begin(), generated::bundle_icons.end());
    config.content_security_policy = std::nullopt;
    config.global_script_api = false;

    // 2. The package information.
    auto version = parse_semantic_version(generated::version);
    if (!version)
        return std::unexpected(version.error());
    PackageInfo package { std::string(generated::product_name), std::move(*version), "", "", "tolmi" };

    // 3. The manifests, then the capability: every grant for the window "main" and local pages.
    PermissionAuthority authority;
    authority.manifests = permission_manifests();
    Capability& capability = authority.capability;
    capability.identifier = generated::capability_identifier;
    for (std::string_view command : generated::capability_commands) {
        Grant grant;
        grant.window_labels.assign(generated::capability_windows.begin(), generated::capability_windows.end());
        grant.origin = GrantOrigin::Local;
        capability.allowed[std::string(command)].push_back(std::move(grant));
    }
    for (auto folder : generated::file_scope_folders)
        capability.file_scope.allowed.push_back(scope_folder(folder));

    // 4.-6. The context, with the icon and the embedded files in a record of their own.
    AppContext context;
    context.config = std::move(config);
    context.package = std::move(package);
    context.authority = std::move(authority);
    std::copy(generated::default_icon_rgba.begin(), generated::default_icon_rgba.end(), context.default_icon.begin());
    context.assets = std::make_unique<AssetMap const>(assets);
    return context;
}

}
