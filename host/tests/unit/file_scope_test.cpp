#include "BridgeTestSupport.h"

#include <climits>

#include "services/fs/FileScopeGuard.h"

using namespace tolmi;
namespace fs = std::filesystem;

namespace {

// A home with the four allowed folders, an outside folder and links that point out of the
// scope, each resolved the way the host resolves them.
struct ScopeTree {
    ScopeTree()
    {
        app_data = tree.make_dirs("home/.local/share/com.tolmi.app");
        documents = tree.make_dirs("home/Documents");
        desktop = tree.make_dirs("home/Desktop");
        downloads = tree.make_dirs("home/Downloads");
        outside = tree.make_dirs("outside");
        tree.write("outside/secret.txt", "s");
        tree.write("home/Documents/notes/deep/er/a.txt", "a");
        fs::create_directory_symlink(outside, documents / "escape");
        fs::create_symlink(outside / "secret.txt", documents / "secret-link.txt");
        fs::create_symlink(outside / "not-yet.txt", documents / "dangling.txt");
        fs::create_symlink("../../outside", downloads / "relative-escape");
        fs::create_directory_symlink(documents / "notes", desktop / "notes-link");
    }

    std::vector<fs::path> folders() const { return { app_data, documents, desktop, downloads }; }

    tolmi::testing::TempTree tree;
    fs::path app_data, documents, desktop, downloads, outside;
};

struct UseCase {
    fs::path path;
    std::string error; // empty: allowed for the use
};

void expect_resolved(FileScopeGuard const& scope, FileScopeGuard::Use use, std::vector<UseCase> const& cases)
{
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto result = scope.resolve(c.path.string(), use);
        if (c.error.empty())
            EXPECT_TRUE(result.has_value()) << result.error().message;
        else
            EXPECT_EQ(result ? std::string("<allowed>") : result.error().message, c.error);
    }
}

// "/a/a/.../a" with `steps` steps.
std::string deep_path(std::size_t steps)
{
    std::string path;
    for (std::size_t i = 0; i < steps; ++i)
        path += "/a";
    return path;
}

}

TEST(FileScope, AllowsTheFourFoldersAtAnyDepthAndNothingElse)
{
    ScopeTree t;
    FileScopeGuard scope(t.folders());
    struct Case {
        std::string path;
        std::string error; // empty: allowed
    };
    auto forbidden = [](fs::path const& p) { return "forbidden path: \"" + p.string() + "\""; };
    auto traversal = [](std::string const& p) { return "traversing folders is not allowed: \"" + p + "\""; };
    std::string const too_long = "the path is too long: the system takes at most " + std::to_string(PATH_MAX - 1) + " characters";
    std::vector<Case> const cases = {
        { (t.app_data / "tolmi.db").string(), "" },
        { (t.app_data / "recordings/0d5c.webm").string(), "" },
        { t.app_data.string(), "" },
        { (t.documents / "notes/deep/er/a.txt").string(), "" },
        { (t.documents / "new/folder/b.txt").string(), "" },
        { (t.desktop / "x.txt").string(), "" },
        { (t.downloads / "y/z.txt").string(), "" },
        // A link between two allowed folders stays allowed.
        { (t.desktop / "notes-link/deep/er/a.txt").string(), "" },
        { (t.outside / "secret.txt").string(), forbidden(t.outside / "secret.txt") },
        { t.tree.root().string() + "/home/Documents-other/a.txt", forbidden(t.tree.root() / "home/Documents-other/a.txt") },
        { t.tree.root().string() + "/home", forbidden(t.tree.root() / "home") },
        // Links inside an allowed folder that lead out of it: an existing target, a file not
        // yet there behind a folder link, a dangling file link, a relative link.
        { (t.documents / "escape/secret.txt").string(), forbidden(t.documents / "escape/secret.txt") },
        { (t.documents / "escape/new.txt").string(), forbidden(t.documents / "escape/new.txt") },
        { (t.documents / "secret-link.txt").string(), forbidden(t.documents / "secret-link.txt") },
        { (t.documents / "dangling.txt").string(), forbidden(t.documents / "dangling.txt") },
        { (t.downloads / "relative-escape/new.txt").string(), forbidden(t.downloads / "relative-escape/new.txt") },
        // Parent steps are refused before anything is looked at, however they are written.
        { t.documents.string() + "/../outside/secret.txt", traversal(t.documents.string() + "/../outside/secret.txt") },
        { t.documents.string() + "/%2e%2e/x", traversal(t.documents.string() + "/%2e%2e/x") },
        { t.documents.string() + "/%2E%2e/x", traversal(t.documents.string() + "/%2E%2e/x") },
        { t.documents.string() + "\\..\\x", traversal(t.documents.string() + "\\..\\x") },
        { t.documents.string() + "/a\\..\\..\\x", traversal(t.documents.string() + "/a\\..\\..\\x") },
        { t.documents.string() + "/..", traversal(t.documents.string() + "/..") },
        // A name that merely contains dots is a name.
        { (t.documents / "..hidden").string(), "" },
        { (t.documents / "a..b.txt").string(), "" },
        // File URLs become paths; other URLs and relative paths are refused.
        { "file://" + t.documents.string() + "/a%20b.txt", "" },
        { "file://localhost" + t.documents.string() + "/c.txt", "" },
        { "file://" + t.outside.string() + "/secret.txt", "forbidden path: \"file://" + t.outside.string() + "/secret.txt\"" },
        { "file://" + t.documents.string() + "/%2e%2e/x", traversal("file://" + t.documents.string() + "/%2e%2e/x") },
        { "file://example.com/etc/passwd", "a file URL must name a local file: \"file://example.com/etc/passwd\"" },
        { "https://example.com/a.txt", "not a file path or file URL: \"https://example.com/a.txt\"" },
        { "Documents/a.txt", "the path must be absolute: \"Documents/a.txt\"" },
        { "", "the path is empty" },
        // The system reads a path up to a NUL: ".../nul\0.txt" would act on ".../nul".
        { (t.documents / "nul").string() + std::string("\0.txt", 5),
            "the path may not hold a NUL character: \"" + (t.documents / "nul").string() + "\\0.txt\"" },
        { "file://" + t.documents.string() + "/nul%00.txt",
            "the path may not hold a NUL character: \"file://" + t.documents.string() + "/nul%00.txt\"" },
        // Longer than the system takes: refused at once, the path not repeated.
        { t.documents.string() + "/" + std::string(PATH_MAX, 'a'), too_long },
        { t.documents.string() + deep_path(64000), too_long },
        { "file://" + t.documents.string() + "/" + std::string(3 * PATH_MAX, 'a'), too_long },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        auto result = scope.check(c.path);
        if (c.error.empty())
            EXPECT_TRUE(result.has_value()) << result.error().message;
        else
            EXPECT_EQ(result ? std::string("<allowed>") : result.error().message, c.error);
    }
}

TEST(FileScope, AFileUrlBecomesItsDecodedPath)
{
    ScopeTree t;
    FileScopeGuard scope(t.folders());
    auto result = scope.check("file://" + t.documents.string() + "/a%20b%C3%A9.txt");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, t.documents / "a b\xC3\xA9.txt");
}

TEST(FileScope, FoldersAreComparedInTheirResolvedForm)
{
    // Documents given as a link to the real folder, as synced folders often are.
    ScopeTree t;
    auto real = t.tree.make_dirs("synced/Documents");
    fs::create_directory_symlink(real, t.tree / "home/Docs-link");
    FileScopeGuard scope({ t.tree / "home/Docs-link" });
    EXPECT_TRUE(scope.check((real / "a.txt").string()).has_value());
    EXPECT_TRUE(scope.check((t.tree / "home/Docs-link/a.txt").string()).has_value());
}

TEST(FileScope, AChosenFileIsAllowedAloneAndFromThenOn)
{
    ScopeTree t;
    FileScopeGuard scope(t.folders());
    auto chosen = t.outside / "export.txt";
    EXPECT_FALSE(scope.check(chosen.string()).has_value());
    scope.add_chosen_file(chosen);
    EXPECT_TRUE(scope.check(chosen.string()).has_value());
    EXPECT_TRUE(scope.check("file://" + chosen.string()).has_value());
    for (auto neighbour : { t.outside / "export.txt.bak", t.outside / "secret.txt", t.outside / "export.txt/inner", t.outside }) {
        auto result = scope.check(neighbour.string());
        EXPECT_EQ(result ? std::string("<allowed>") : result.error().message, "forbidden path: \"" + neighbour.string() + "\"");
    }
}

TEST(FileScope, ALoopOfLinksIsRefused)
{
    ScopeTree t;
    fs::create_symlink(t.documents / "loop-b", t.documents / "loop-a");
    fs::create_symlink(t.documents / "loop-a", t.documents / "loop-b");
    FileScopeGuard scope(t.folders());
    auto path = t.documents / "loop-a" / "x";
    auto result = scope.check(path.string());
    EXPECT_EQ(result ? std::string("<allowed>") : result.error().message, "too many links in path \"" + path.string() + "\"");
}

TEST(FileScope, ARemovalReachesWhatLiesBelowTheFoldersAndALinkItself)
{
    ScopeTree t;
    fs::create_directory_symlink(t.downloads, t.desktop / "downloads-link");
    fs::create_symlink(t.documents / "notes/deep/er/a.txt", t.outside / "back-in.txt");
    FileScopeGuard scope(t.folders());
    auto itself = [](fs::path const& p) {
        return "an allowed folder itself may not be removed, only what lies below it: \"" + p.string() + "\"";
    };
    auto forbidden = [](fs::path const& p) { return "forbidden path: \"" + p.string() + "\""; };
    std::vector<UseCase> const cases = {
        { t.documents / "notes/deep/er/a.txt", "" },
        { t.app_data / "recordings", "" },
        // The four folders themselves, however they are written or reached.
        { t.downloads, itself(t.downloads) },
        { t.app_data, itself(t.app_data) },
        { t.documents.string() + "/", itself(t.documents.string() + "/") },
        { t.documents.string() + "/.", itself(t.documents.string() + "/.") },
        { t.desktop / "downloads-link/.", itself(t.desktop / "downloads-link/.") },
        // A link is removed itself: it is tested where it lies, not where it leads.
        { t.desktop / "downloads-link", "" },
        { t.documents / "escape", "" },
        { t.documents / "dangling.txt", "" },
        { t.documents / "escape/secret.txt", forbidden(t.documents / "escape/secret.txt") },
        // A link outside that leads back in lies outside.
        { t.documents / "escape/back-in.txt", forbidden(t.documents / "escape/back-in.txt") },
        { t.tree / "home", forbidden(t.tree / "home") },
    };
    expect_resolved(scope, FileScopeGuard::Use::Remove, cases);
    // Opening the same paths follows the links.
    EXPECT_TRUE(scope.check((t.documents / "escape/back-in.txt").string()).has_value());
    EXPECT_FALSE(scope.check((t.documents / "escape").string()).has_value());
}

TEST(FileScope, TheResolvedPathCountsTheStepsThatAreNotThereYet)
{
    ScopeTree t;
    FileScopeGuard scope(t.folders());
    struct Case {
        fs::path path;
        fs::path resolved;
        std::size_t missing_steps;
    };
    std::vector<Case> const cases = {
        { t.documents / "notes/deep/er/a.txt", t.documents / "notes/deep/er/a.txt", 0 },
        { t.documents / "notes/new/x/y.txt", t.documents / "notes/new/x/y.txt", 3 },
        { t.desktop / "notes-link/deep/new.txt", t.documents / "notes/deep/new.txt", 1 },
        { t.documents.string() + "//notes/./deep/", t.documents / "notes/deep", 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto result = scope.resolve(c.path.string());
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(result->resolved, c.resolved);
        EXPECT_EQ(result->missing_steps, c.missing_steps);
    }
}

TEST(FileScope, AWriteReachesWhatLiesBelowTheFoldersNeverAFolderItself)
{
    ScopeTree t;
    fs::create_directory_symlink(t.downloads, t.desktop / "downloads-link");
    auto missing = t.tree / "home/Music"; // allowed, not made yet
    auto folders = t.folders();
    folders.push_back(missing);
    FileScopeGuard scope(folders);
    auto itself = [](fs::path const& p) {
        return "an allowed folder itself may not be written as a file, only what lies below it: \"" + p.string() + "\"";
    };
    std::vector<UseCase> const cases = {
        { t.documents / "notes/new.txt", "" },
        { missing / "a.txt", "" },
        // A link at the end is followed, as for any write.
        { t.desktop / "notes-link/b.txt", "" },
        { t.documents / "secret-link.txt", "forbidden path: \"" + (t.documents / "secret-link.txt").string() + "\"" },
        { t.downloads, itself(t.downloads) },
        { t.documents.string() + "/", itself(t.documents.string() + "/") },
        { missing, itself(missing) },
        { t.desktop / "downloads-link", itself(t.desktop / "downloads-link") },
    };
    expect_resolved(scope, FileScopeGuard::Use::Write, cases);
    // Where an opened folder really is, tested again after the open, answers the same.
    EXPECT_FALSE(scope.allows(t.downloads, FileScopeGuard::Use::Write));
    EXPECT_FALSE(scope.allows(missing, FileScopeGuard::Use::Write));
    EXPECT_TRUE(scope.allows(t.downloads / "a.txt", FileScopeGuard::Use::Write));
    EXPECT_TRUE(scope.allows(t.downloads, FileScopeGuard::Use::Open));
}
