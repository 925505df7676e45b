// path.join and the file scope with Windows paths, on the system's own file system.

#include "BridgeTestSupport.h"

#include <span>

#include <windows.h>

#include "platform/KnownFolders.h"
#include "platform/OpenFolder.h"
#include "platform/PathRules.h"
#include "services/fs/FileScopeGuard.h"
#include "services/fs/FsService.h"
#include "services/path/PathService.h"

using namespace tolmi;
namespace fs = std::filesystem;

namespace {

// The page's text for a path: UTF-8, backslashes as the system writes them.
std::string text_of(fs::path const& path)
{
    return path_to_utf8(path);
}

std::string upper(std::string text)
{
    for (auto& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string with_slashes(std::string text)
{
    for (auto& c : text)
        if (c == '\\')
            c = '/';
    return text;
}

// An application folder with a non-ASCII name, as a user's profile folder often has one.
struct WindowsTree {
    WindowsTree()
    {
        app_data = tree.root() / fs::path(L"Us\u00e9r \u00d6") / L"AppData" / L"Roaming" / L"com.tolmi.app";
        fs::create_directories(app_data / L"recordings");
        documents = tree.make_dirs("Documents");
        outside = tree.make_dirs("Outside");
    }

    tolmi::testing::TempTree tree;
    fs::path app_data, documents, outside;
};

}

TEST(WindowsPaths, JoinRebuildsWithBackslashesAndTheResultIsAFileOfTheScope)
{
    WindowsTree t;
    EXPECT_EQ(native_path_flavor(), PathFlavor::Windows);
    KnownFolders folders;
    folders.app_data = t.app_data;
    CommandRegistry registry;
    PathService(folders, native_path_flavor()).register_commands(registry);

    auto resolved = tolmi::testing::call(registry, "path.resolve_directory", { { "directory", 14 } });
    ASSERT_TRUE(resolved) << tolmi::testing::error_text(resolved);
    std::string app_data = resolved->value.get<std::string>();
    EXPECT_EQ(app_data, text_of(t.app_data));

    auto joined = tolmi::testing::call(registry, "path.join", { { "paths", { app_data, "recordings/0d5c-e1.webm" } } });
    ASSERT_TRUE(joined) << tolmi::testing::error_text(joined);
    std::string path = joined->value.get<std::string>();
    EXPECT_EQ(path, app_data + "\\recordings\\0d5c-e1.webm");
    EXPECT_EQ(path.find('/'), std::string::npos);

    FileScopeGuard scope({ t.app_data });
    auto checked = scope.check(path);
    ASSERT_TRUE(checked) << checked.error().message;
    std::ofstream(*checked, std::ios::binary) << "webm";
    EXPECT_EQ(tolmi::testing::read_file(t.app_data / L"recordings" / L"0d5c-e1.webm"), "webm");
}

TEST(WindowsPaths, JoinOfWindowsPieces)
{
    struct Case {
        std::vector<std::string> pieces;
        std::string joined;
    };
    std::vector<Case> const cases = {
        { { "C:\\Users\\u\\AppData\\Roaming\\com.tolmi.app", "recordings/abc.webm" },
            "C:\\Users\\u\\AppData\\Roaming\\com.tolmi.app\\recordings\\abc.webm" },
        { { "C:/Users/u/", "./Documents", "x.txt" }, "C:\\Users\\u\\Documents\\x.txt" },
        { { "\\\\?\\D:\\data", "a\\b", "..", "c" }, "D:\\data\\a\\c" },
        { { "\\\\?\\C:\\" }, "C:\\" },
        { { "c:" }, "c:\\" },
        { { "\\\\server\\share", "x/y" }, "\\\\server\\share\\x\\y" },
        { { "C:\\a", "..", "..", "b" }, "C:\\b" },
        { { ".", "a", ".." }, "." },
    };
    for (auto const& c : cases)
        EXPECT_EQ(join_paths(c.pieces, native_path_flavor()), c.joined) << ::testing::PrintToString(c.pieces);
}

TEST(WindowsPaths, TheFileScopeIgnoresCaseSeparatorsAndTheExtendedPrefix)
{
    WindowsTree t;
    FileScopeGuard scope({ t.app_data, t.documents });
    std::string const app = text_of(t.app_data);
    std::string const docs = text_of(t.documents);
    std::string const out = text_of(t.outside);
    struct Case {
        std::string path;
        std::string error; // empty: allowed
    };
    std::vector<Case> const cases = {
        { app + "\\tolmi.db", "" },
        { app + "\\recordings\\a.webm", "" },
        { upper(app) + "\\RECORDINGS\\A.WEBM", "" },
        { with_slashes(app) + "/recordings/a.webm", "" },
        { app + "/recordings\\mixed/a.webm", "" },
        { "\\\\?\\" + app + "\\recordings\\a.webm", "" },
        { "\\\\?\\" + upper(docs) + "\\deep\\er\\b.txt", "" },
        { "file:///" + with_slashes(app) + "/recordings/a.webm", "" },
        { app, "" },
        { app + "2\\a.webm", "forbidden path: \"" + app + "2\\a.webm\"" },
        { out + "\\secret.txt", "forbidden path: \"" + out + "\\secret.txt\"" },
        { "\\\\?\\" + out + "\\secret.txt", "forbidden path: \"\\\\?\\" + out + "\\secret.txt\"" },
        { app + "\\..\\..\\x.txt", "traversing folders is not allowed: \"" + app + "\\..\\..\\x.txt\"" },
        { app + "\\recordings\\%2E%2E\\..\\x", "traversing folders is not allowed: \"" + app + "\\recordings\\%2E%2E\\..\\x\"" },
        { "recordings\\a.webm", "the path must be absolute: \"recordings\\a.webm\"" },
        // Rooted but without a drive: relative to the current drive, so not absolute here.
        { "\\Users\\a.txt", "the path must be absolute: \"\\Users\\a.txt\"" },
        // The system reads a path up to a NUL; and takes no more than 32,766 characters, even
        // with the extended-length prefix.
        { app + "\\nul" + std::string(1, '\0') + ".txt", "the path may not hold a NUL character: \"" + app + "\\nul\\0.txt\"" },
        { "\\\\?\\" + app + "\\" + std::string(32767, 'a'), "the path is too long: the system takes at most 32766 characters" },
    };
    for (auto const& c : cases) {
        auto checked = scope.check(c.path);
        if (c.error.empty())
            EXPECT_TRUE(checked) << c.path << ": " << checked.error().message;
        else
            EXPECT_EQ(checked ? std::string("<allowed>") : checked.error().message, c.error) << c.path;
    }
}

TEST(WindowsPaths, TheCheckedPathReachesTheFileNamedInUtf8)
{
    WindowsTree t;
    FileScopeGuard scope({ t.app_data });
    std::ofstream(t.app_data / L"recordings" / L"\u00e9t\u00e9.webm", std::ios::binary) << "x";

    // "été.webm" as the page sends it: UTF-8 bytes.
    auto checked = scope.check(text_of(t.app_data) + "\\recordings\\\xC3\xA9t\xC3\xA9.webm");
    ASSERT_TRUE(checked) << checked.error().message;
    EXPECT_TRUE(fs::exists(*checked));
    EXPECT_EQ(checked->filename().wstring(), L"\u00e9t\u00e9.webm");
}

TEST(WindowsPaths, AChosenFileIsAllowedInAnyCaseAndItsNeighboursAreNot)
{
    WindowsTree t;
    FileScopeGuard scope({ t.app_data });
    auto chosen = t.outside / L"Transcription-1.txt";
    scope.add_chosen_file(fs::path(L"\\\\?\\" + chosen.wstring()));

    std::string const out = text_of(t.outside);
    EXPECT_TRUE(scope.check(out + "\\Transcription-1.txt"));
    EXPECT_TRUE(scope.check(upper(out) + "/TRANSCRIPTION-1.TXT"));
    auto neighbour = scope.check(out + "\\Transcription-2.txt");
    ASSERT_FALSE(neighbour);
    EXPECT_EQ(neighbour.error().message, "forbidden path: \"" + out + "\\Transcription-2.txt\"");
}

TEST(WindowsPaths, TheFileRequestsAcceptTheJoinedBackslashPath)
{
    WindowsTree t;
    KnownFolders folders;
    folders.app_data = t.app_data;
    CommandRegistry registry;
    PathService(folders, native_path_flavor()).register_commands(registry);
    FsService(std::make_shared<FileScopeGuard>(std::vector<fs::path> { t.app_data })).register_commands(registry);
    using tolmi::testing::call;

    // The audio store's road: join, create the folder, write, check, delete.
    auto folder = call(registry, "path.join", { { "paths", { text_of(t.app_data), "audio/" } } });
    ASSERT_TRUE(folder);
    EXPECT_TRUE(call(registry, "fs.mkdir", { { "path", folder->value }, { "options", { { "recursive", true } } } }));
    auto file = call(registry, "path.join", { { "paths", { folder->value, "0d5c.webm" } } });
    ASSERT_TRUE(file);
    std::string const path = file->value.get<std::string>();
    EXPECT_EQ(path, text_of(t.app_data) + "\\audio\\0d5c.webm");

    auto written = call(registry, "fs.write_file", { { "path", path } }, std::vector<std::uint8_t> { 0x1A, 0x45, 0xDF, 0xA3 });
    ASSERT_TRUE(written) << tolmi::testing::error_text(written);
    EXPECT_EQ(tolmi::testing::read_file(t.app_data / L"audio" / L"0d5c.webm"), "\x1A\x45\xDF\xA3");
    EXPECT_EQ(call(registry, "fs.exists", { { "path", upper(path) } })->value, true);
    EXPECT_TRUE(call(registry, "fs.remove", { { "path", path } }));
    EXPECT_EQ(call(registry, "fs.exists", { { "path", path } })->value, false);

    auto again = call(registry, "fs.remove", { { "path", path } });
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().message.starts_with("cannot read metadata of \"" + path + "\": ")) << again.error().message;
    auto outside = call(registry, "fs.exists", { { "path", text_of(t.outside) + "\\a.webm" } });
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().message, "forbidden path: \"" + text_of(t.outside) + "\\a.webm\"");
}

TEST(WindowsPaths, ALinkInsideAnAllowedFolderIsTestedWhereItLeads)
{
    // A tree that the build machine made with "inside/escape" linking to "outside" (see the
    // build's link-tree test): only there can this test meet a link.
    char const* tree_text = std::getenv("TOLMI_TEST_LINK_TREE");
    if (!tree_text || !*tree_text)
        GTEST_SKIP() << "no link tree given";
    fs::path tree = fs::path(tree_text).make_preferred();
    ASSERT_TRUE(fs::exists(tree / "inside" / "escape" / "secret.txt")) << tree;

    FileScopeGuard scope({ tree / "inside" });
    std::string const inside = text_of(tree / "inside");
    struct Case {
        std::string path;
        bool allowed;
    };
    std::vector<Case> const cases = {
        { inside + "\\own.txt", true },
        { inside + "\\new\\folder\\own.txt", true },
        { inside + "\\escape\\secret.txt", false },
        { inside + "\\ESCAPE\\not-yet.txt", false },
        { inside + "\\escape", false },
        { "\\\\?\\" + inside + "\\escape\\secret.txt", false },
    };
    for (auto const& c : cases) {
        auto checked = scope.check(c.path);
        EXPECT_EQ(bool(checked), c.allowed) << c.path;
        if (!c.allowed && !checked) {
            EXPECT_EQ(checked.error().message, "forbidden path: \"" + c.path + "\"");
        }
    }
}

// Between the end of its writing and its rename a part has no holder unless its handle stays
// open: another process's sweep could delete it there, and the rename would fail.
TEST(WindowsPaths, APartIsHeldFromItsCreationUntilItHasItsName)
{
    WindowsTree t;
    auto folder = OpenFolder::open(t.documents);
    ASSERT_TRUE(folder);
    fs::path const part = L".tolmi-write-00000000000000aa.part";
    auto file = folder->create_file(part);
    ASSERT_TRUE(file);
    std::string const content = "the whole export";
    EXPECT_FALSE(file->write(std::span(reinterpret_cast<std::uint8_t const*>(content.data()), content.size())));
    // What a sweep does, here or in another process: refused while the part is held.
    EXPECT_TRUE(folder->remove_unless_held(part));
    EXPECT_FALSE(DeleteFileW((t.documents / part).c_str()));
    EXPECT_TRUE(fs::exists(t.documents / part));
    EXPECT_FALSE(folder->replace(*file, part, L"a.txt"));
    EXPECT_EQ(tolmi::testing::read_file(t.documents / L"a.txt"), content);
    EXPECT_FALSE(fs::exists(t.documents / part));
    // A new file only: a name that is taken is refused, never emptied.
    EXPECT_FALSE(folder->create_file(L"a.txt"));
    EXPECT_EQ(tolmi::testing::read_file(t.documents / L"a.txt"), content);
}

TEST(WindowsPaths, StalePartsGoAtStartAndWithTheNextWriteButNoneThatIsOpen)
{
    WindowsTree t;
    auto recordings = t.app_data / L"recordings";
    auto write = [](fs::path const& path) { std::ofstream(path, std::ios::binary) << "p"; };
    std::string const stale = ".tolmi-write-0123456789abcdef.part";
    std::string const not_ours = ".tolmi-write-0123456789abcdeX.part";
    std::string const open_part = ".tolmi-write-00000000000000ff.part";
    write(recordings / stale);
    write(recordings / not_ours);
    write(t.documents / stale);
    // Another process's write in flight: the file is open without delete sharing.
    std::ofstream held(recordings / open_part, std::ios::binary);
    held << "in flight";
    held.flush();

    auto missing = t.tree.root() / L"Downloads";
    CommandRegistry registry;
    FsService(
        std::make_shared<FileScopeGuard>(std::vector<fs::path> { t.app_data, t.documents, missing }), { t.app_data })
        .register_commands(registry);
    using tolmi::testing::call;
    EXPECT_FALSE(fs::exists(recordings / stale));
    EXPECT_TRUE(fs::exists(recordings / not_ours));
    EXPECT_TRUE(fs::exists(recordings / open_part));
    EXPECT_TRUE(fs::exists(t.documents / stale));

    auto written = call(registry, "fs.write_text_file", { { "path", text_of(t.documents / L"a.txt") } },
        std::vector<std::uint8_t> { 'a' });
    ASSERT_TRUE(written) << tolmi::testing::error_text(written);
    EXPECT_FALSE(fs::exists(t.documents / stale));

    // A folder of the scope, even a missing one, is not written as a file.
    auto itself = call(registry, "fs.write_file", { { "path", text_of(missing) } }, std::vector<std::uint8_t> { 'x' });
    ASSERT_FALSE(itself);
    EXPECT_EQ(itself.error().message,
        "an allowed folder itself may not be written as a file, only what lies below it: \"" + text_of(missing) + "\"");
    EXPECT_FALSE(fs::exists(missing));
}
