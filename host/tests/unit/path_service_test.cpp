#include "BridgeTestSupport.h"

#include "services/path/PathService.h"

using namespace tolmi;
using tolmi::testing::call;
using tolmi::testing::error_text;

TEST(PathJoin, JoinsAndNormalises)
{
    struct Case {
        std::vector<std::string> pieces;
        PathFlavor flavor;
        std::string joined;
    };
    std::vector<Case> const cases = {
        { { "/home/u/.local/share/com.tolmi.app", "recordings/abc.webm" }, PathFlavor::Posix,
            "/home/u/.local/share/com.tolmi.app/recordings/abc.webm" },
        { { "/a/", "b" }, PathFlavor::Posix, "/a/b" },
        { { "/a", "./b/", "c/" }, PathFlavor::Posix, "/a/b/c" },
        { { "/a/b", "../c" }, PathFlavor::Posix, "/a/c" },
        { { "/a", "..", ".." }, PathFlavor::Posix, "/" },
        { { "a", ".." }, PathFlavor::Posix, "." },
        { {}, PathFlavor::Posix, "." },
        // An empty piece still gets its separator, so it stands for the root.
        { { "" }, PathFlavor::Posix, "/" },
        { { "." }, PathFlavor::Posix, "." },
        { { "..", "a" }, PathFlavor::Posix, "../a" },
        { { "/a\\b", "c" }, PathFlavor::Posix, "/a/b/c" },
        { { "a", "/b" }, PathFlavor::Posix, "a/b" },
        { { "C:\\Users\\u\\AppData\\Roaming\\com.tolmi.app", "recordings/abc.webm" }, PathFlavor::Windows,
            "C:\\Users\\u\\AppData\\Roaming\\com.tolmi.app\\recordings\\abc.webm" },
        { { "\\\\?\\C:\\data", "x" }, PathFlavor::Windows, "C:\\data\\x" },
        { { "C:\\a", "..", "b" }, PathFlavor::Windows, "C:\\b" },
        { { "\\\\server\\share", "x/y" }, PathFlavor::Windows, "\\\\server\\share\\x\\y" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.pieces));
        EXPECT_EQ(join_paths(c.pieces, c.flavor), c.joined);
    }
}

TEST(PathService, AnswersTheRequests)
{
    KnownFolders folders;
    folders.app_data = "/home/u/.local/share/com.tolmi.app";
    CommandRegistry registry;
    PathService(folders, PathFlavor::Posix).register_commands(registry);

    EXPECT_EQ(call(registry, "path.resolve_directory", { { "directory", 14 } })->value, "/home/u/.local/share/com.tolmi.app");
    EXPECT_EQ(error_text(call(registry, "path.resolve_directory", { { "directory", 3 } })),
        "path.resolve_directory: unknown base folder 3");
    EXPECT_EQ(error_text(call(registry, "path.resolve_directory", { { "directory", "14" } })),
        "path.resolve_directory: \"directory\" must be a base-folder number");
    EXPECT_EQ(call(registry, "path.join", { { "paths", { "/a", "recordings/", "x.webm" } } })->value, "/a/recordings/x.webm");
    EXPECT_EQ(error_text(call(registry, "path.join", { { "paths", { "/a", 5 } } })), "path.join: \"paths\" must be a list of texts");
    EXPECT_EQ(error_text(call(registry, "path.join", nlohmann::json::object())), "path.join: \"paths\" must be a list of texts");

    CommandRegistry unresolved;
    PathService(KnownFolders {}, PathFlavor::Posix).register_commands(unresolved);
    EXPECT_EQ(error_text(call(unresolved, "path.resolve_directory", { { "directory", 14 } })),
        "cannot resolve the path of the application-data folder");
}
