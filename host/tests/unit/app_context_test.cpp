#include <gtest/gtest.h>

#include <set>
#include <string>

#include "assets/EmbeddedAssets.h"
#include "context/AppContext.h"

using namespace tolmi;

namespace {

AppContext make_context()
{
    auto context = create_app_context(embedded_asset_map());
    EXPECT_TRUE(context) << (context ? "" : context.error().message);
    return std::move(*context);
}

TEST(AppContext, HoldsTheHostConfiguration)
{
    AppContext context = make_context();
    HostConfig const& config = context.config;
    EXPECT_EQ(config.product_name, "Tolmi");
    EXPECT_EQ(config.version, "1.0.0");
    EXPECT_EQ(config.identifier, "com.tolmi.app");
    EXPECT_FALSE(config.content_security_policy.has_value());
    EXPECT_FALSE(config.global_script_api);
    EXPECT_TRUE(config.service_settings.empty());
    EXPECT_EQ(config.dev_server.scheme, "http");
    EXPECT_EQ(config.dev_server.host, "127.0.0.1");
    EXPECT_EQ(config.dev_server.port, 5173);
    EXPECT_EQ(config.dev_server.path, "/");
    EXPECT_EQ(config.frontend_dist, "../dist");
    EXPECT_EQ(config.bundle_icons, (std::vector<std::string> { "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                       "icons/icon.ico", "icons/icon.icns", "icons/icon.png" }));
    EXPECT_TRUE(context.page_scripts.empty());
}

TEST(AppContext, DescribesTheOneMainWindow)
{
    AppContext context = make_context();
    ASSERT_EQ(context.config.windows.size(), 1u);
    MainWindowConfig const& w = context.main_window();
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_FALSE(w.use_https_scheme);
    EXPECT_EQ(w.title, "Tolmi");
    EXPECT_EQ(std::pair(w.width, w.height), std::pair(1200, 800));
    EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(900, 600));
    EXPECT_FALSE(w.max_width || w.max_height);
    EXPECT_TRUE(w.create_at_start && w.center && w.resizable && w.maximizable && w.minimizable && w.closable);
    EXPECT_TRUE(w.visible && w.focus && w.focusable && w.decorations && w.shadow && w.javascript && w.drag_drop);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.always_on_bottom);
    EXPECT_FALSE(w.visible_on_all_workspaces || w.content_protected || w.skip_taskbar || w.incognito);
    EXPECT_FALSE(w.zoom_hotkeys || w.browser_extensions);
}

TEST(AppContext, ParsesThePackageVersion)
{
    AppContext context = make_context();
    EXPECT_EQ(context.package.name, "Tolmi");
    EXPECT_EQ(context.package.version, (SemanticVersion { 1, 0, 0, "", "" }));
    EXPECT_EQ(context.package.authors, "");
    EXPECT_EQ(context.package.description, "");
    EXPECT_EQ(context.package.package_name, "tolmi");
}

TEST(AppContext, KeepsTheDecodedIconAndTheAssets)
{
    AppContext context = make_context();
    ASSERT_EQ(context.default_icon.size(), 4096u);
    // The mark is opaque purple in the middle of its first row and fully transparent at the corner.
    std::size_t middle = (0 * 32 + 16) * 4;
    EXPECT_EQ(context.default_icon[middle + 0], 0x7c);
    EXPECT_EQ(context.default_icon[middle + 1], 0x3a);
    EXPECT_EQ(context.default_icon[middle + 2], 0xed);
    EXPECT_EQ(context.default_icon[middle + 3], 0xff);
    EXPECT_EQ(context.default_icon[3], 0x00);
    ASSERT_NE(context.assets, nullptr);
    EXPECT_NE(context.assets->find("/index.html"), nullptr);
}

TEST(Capability, GrantsTheHostRequestsToTheMainWindowsOwnPagesOnly)
{
    AppContext context = make_context();
    Capability const& capability = context.capability();
    EXPECT_EQ(capability.identifier, "main-window");
    std::set<std::string> granted;
    for (auto const& [command, grants] : capability.allowed) {
        granted.insert(command);
        ASSERT_EQ(grants.size(), 1u) << command;
        EXPECT_EQ(grants[0].window_labels, std::vector<std::string> { "main" });
        EXPECT_TRUE(grants[0].web_view_labels.empty());
        EXPECT_EQ(grants[0].origin, GrantOrigin::Local);
    }
    std::set<std::string> const expected {
        "sql.load", "sql.execute", "sql.select", "path.resolve_directory", "path.join", "fs.exists", "fs.mkdir",
        "fs.write_file", "fs.write_text_file", "fs.remove", "dialog.save", "dialog.message", "secrets.get",
        "secrets.set", "secrets.delete", "secrets.list", "media.open", "media.append", "media.finish", "media.abort",
        "media.system_source"
    };
    EXPECT_EQ(granted, expected);
    EXPECT_TRUE(capability.denied.empty());
    EXPECT_TRUE(capability.command_scopes.empty());
    EXPECT_EQ(capability.file_scope.allowed,
        (std::vector<ScopeFolder> { ScopeFolder::AppData, ScopeFolder::Documents, ScopeFolder::Desktop, ScopeFolder::Downloads }));
    EXPECT_TRUE(capability.file_scope.denied.empty());

    EXPECT_TRUE(capability.allows("fs.write_file", "main", PageOrigin::Host));
    EXPECT_FALSE(capability.allows("fs.write_file", "main", PageOrigin::Foreign));
    EXPECT_FALSE(capability.allows("fs.write_file", "other", PageOrigin::Host));
    EXPECT_FALSE(capability.allows("fs.write_file", "Main", PageOrigin::Host));
    EXPECT_FALSE(capability.allows("window.create", "main", PageOrigin::Host));
    EXPECT_FALSE(capability.allows("", "main", PageOrigin::Host));
}

TEST(Capability, ManifestsCoverExactlyTheGrantedRequests)
{
    AppContext context = make_context();
    std::set<std::string> from_manifests;
    for (auto const& manifest : context.authority.manifests)
        for (auto const& command : manifest.allow) {
            EXPECT_TRUE(command.starts_with(manifest.name + ".")) << command;
            from_manifests.insert(command);
        }
    std::set<std::string> granted;
    for (auto const& [command, grants] : context.capability().allowed)
        granted.insert(command);
    EXPECT_EQ(from_manifests, granted);
}

TEST(SemanticVersion, ParsesAndRefuses)
{
    EXPECT_EQ(*parse_semantic_version("1.0.0"), (SemanticVersion { 1, 0, 0, "", "" }));
    EXPECT_EQ(*parse_semantic_version("2.10.3-beta.1+build.7"), (SemanticVersion { 2, 10, 3, "beta.1", "build.7" }));
    for (std::string_view bad : { "", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.x", "1.0.0-", "1.0.0+", "1.0.0-01", "1..0", "-1.0.0" }) {
        auto parsed = parse_semantic_version(bad);
        ASSERT_FALSE(parsed) << bad;
        EXPECT_EQ(parsed.error().message, "invalid semantic version \"" + std::string(bad) + "\"");
    }
}

TEST(ServerAddress, ParsesTheDevelopmentServerForm)
{
    auto address = parse_server_address("http://127.0.0.1:5173/");
    ASSERT_TRUE(address);
    EXPECT_EQ(address->port, 5173);
    for (std::string_view bad : { "127.0.0.1:5173", "http://127.0.0.1/", "http://127.0.0.1:0/", "http://:80/", "http://h:99999/", "http://h:8x/" }) {
        auto parsed = parse_server_address(bad);
        ASSERT_FALSE(parsed) << bad;
        EXPECT_EQ(parsed.error().message, "invalid server address \"" + std::string(bad) + "\"");
    }
}

}
