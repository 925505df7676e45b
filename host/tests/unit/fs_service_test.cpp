#include "BridgeTestSupport.h"

#include <algorithm>

#include "services/fs/FsService.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <thread>

using namespace tolmi;
using tolmi::testing::call;
using tolmi::testing::error_text;
using tolmi::testing::read_file;
namespace fs = std::filesystem;

namespace {

struct FsFixture {
    FsFixture()
    {
        app = tree.make_dirs("data/com.tolmi.app");
        docs = tree.make_dirs("Documents");
        outside = tree.make_dirs("outside");
        FsService(std::make_shared<FileScopeGuard>(std::vector<fs::path> { app, docs })).register_commands(registry);
    }
    std::string q(fs::path const& p) const { return "\"" + p.string() + "\""; }

    tolmi::testing::TempTree tree;
    fs::path app, docs, outside;
    CommandRegistry registry;
};

std::vector<std::uint8_t> bytes_of(std::string const& text)
{
    return { text.begin(), text.end() };
}

}

TEST(FsService, ExistsMkdirWriteRemoveRoundTrip)
{
    FsFixture f;
    auto folder = f.app / "recordings";
    auto file = folder / "a.webm";
    EXPECT_EQ(call(f.registry, "fs.exists", { { "path", folder.string() } })->value, false);
    EXPECT_TRUE(call(f.registry, "fs.mkdir", { { "path", (folder / "x/y").string() }, { "options", { { "recursive", true } } } }));
    // An existing folder is no error when recursive.
    EXPECT_TRUE(call(f.registry, "fs.mkdir", { { "path", folder.string() }, { "options", { { "recursive", true } } } }));
    EXPECT_EQ(call(f.registry, "fs.exists", { { "path", folder.string() } })->value, true);

    std::string payload("\x1a\x45\xdf\xa3\0\xff\r\n", 8);
    EXPECT_TRUE(call(f.registry, "fs.write_file", { { "path", file.string() } }, bytes_of(payload))->value.is_null());
    EXPECT_EQ(read_file(file), payload);
    // An existing file is emptied first: a shorter write leaves nothing of the old content.
    EXPECT_TRUE(call(f.registry, "fs.write_file", { { "path", file.string() } }, bytes_of("ab")));
    EXPECT_EQ(read_file(file), "ab");
    EXPECT_EQ(call(f.registry, "fs.exists", { { "path", "file://" + file.string() } })->value, true);

    EXPECT_TRUE(call(f.registry, "fs.remove", { { "path", file.string() } }));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(call(f.registry, "fs.remove", { { "path", (folder / "x/y").string() } }));
    EXPECT_FALSE(fs::exists(folder / "x/y"));
}

TEST(FsService, WriteTextFileKeepsTheBytesExactly)
{
    FsFixture f;
    auto file = f.docs / "transcription-1.txt";
    // No byte-order mark is added and line breaks are not translated.
    std::string text = "[00:01] Speaker 1: h\xC3\xA9llo\r\n\r\n[00:02] Speaker 2: \xE2\x9C\x93\n";
    EXPECT_TRUE(call(f.registry, "fs.write_text_file", { { "path", file.string() } }, bytes_of(text)));
    EXPECT_EQ(read_file(file), text);
    // A body may also come as a JSON list of byte values.
    EXPECT_TRUE(call(f.registry, "fs.write_file", { { "path", file.string() }, { "data", { 104, 105 } } }));
    EXPECT_EQ(read_file(file), "hi");
    // An empty body makes an empty file.
    EXPECT_TRUE(call(f.registry, "fs.write_file", { { "path", file.string() } }, std::vector<std::uint8_t> {}));
    EXPECT_EQ(fs::file_size(file), 0u);
}

TEST(FsService, FailuresNameOperationPathAndSystemError)
{
    FsFixture f;
    f.tree.write("Documents/full/keep.txt", "k");
    f.tree.write("Documents/plain.txt", "p");
    auto missing = f.docs / "no-such-folder/a.txt";
    auto full = f.docs / "full";
    auto plain = f.docs / "plain.txt";
    struct Case {
        char const* name;
        std::string command;
        nlohmann::json args;
        std::optional<std::vector<std::uint8_t>> body;
        std::string error;
    };
    std::vector<Case> const cases = {
        { "write into a missing folder", "fs.write_file", { { "path", missing.string() } }, bytes_of("x"),
            "cannot open file " + f.q(missing) + " for writing: No such file or directory" },
        { "write onto a folder", "fs.write_text_file", { { "path", full.string() } }, bytes_of("x"),
            "cannot open file " + f.q(full) + " for writing: Is a directory" },
        { "mkdir without recursive in a missing parent", "fs.mkdir", { { "path", (f.docs / "a/b").string() } }, std::nullopt,
            "cannot create folder " + f.q(f.docs / "a/b") + ": No such file or directory" },
        { "mkdir of an existing folder without recursive", "fs.mkdir", { { "path", full.string() } }, std::nullopt,
            "cannot create folder " + f.q(full) + ": File exists" },
        { "mkdir over a file", "fs.mkdir", { { "path", (plain / "sub").string() }, { "options", { { "recursive", true } } } },
            std::nullopt, "cannot create folder " + f.q(plain / "sub") + ": Not a directory" },
        { "remove a missing path", "fs.remove", { { "path", missing.string() } }, std::nullopt,
            "cannot read metadata of " + f.q(missing) + ": No such file or directory" },
        { "remove a folder that is not empty", "fs.remove", { { "path", full.string() } }, std::nullopt,
            "cannot remove folder " + f.q(full) + ": Directory not empty" },
        { "write without a path", "fs.write_file", nlohmann::json::object(), bytes_of("x"),
            "fs.write_file: missing argument \"path\"" },
        { "path not text", "fs.exists", { { "path", 5 } }, std::nullopt, "fs.exists: \"path\" must be a text" },
        { "path not UTF-8", "fs.write_file", { { "path", (f.docs / "\xff.txt").string() } }, bytes_of("x"),
            "fs.write_file: the path is not valid UTF-8" },
        { "write without a body", "fs.write_file", { { "path", plain.string() } }, std::nullopt, "fs.write_file: missing body" },
        { "body of the wrong kind", "fs.write_file", { { "path", plain.string() }, { "data", "hello" } }, std::nullopt,
            "fs.write_file: the body must be bytes or a list of byte values" },
        { "byte value out of range", "fs.write_file", { { "path", plain.string() }, { "data", { 1, 256 } } }, std::nullopt,
            "fs.write_file: the body must be bytes or a list of byte values" },
        { "outside the scope", "fs.exists", { { "path", (f.outside / "a").string() } }, std::nullopt,
            "forbidden path: " + f.q(f.outside / "a") },
        { "traversal", "fs.remove", { { "path", f.docs.string() + "/../outside" } }, std::nullopt,
            "traversing folders is not allowed: \"" + f.docs.string() + "/../outside\"" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_text(call(f.registry, c.command, c.args, c.body)), c.error);
    }
    // Refused requests touched nothing.
    EXPECT_EQ(read_file(plain), "p");
    EXPECT_TRUE(fs::exists(full / "keep.txt"));
}

TEST(FsService, RefusesAWriteTheSystemForbids)
{
    FsFixture f;
    auto locked = f.tree.make_dirs("Documents/locked");
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    if (std::ofstream(locked / "probe")) {
        fs::permissions(locked, fs::perms::owner_all);
        GTEST_SKIP() << "permission bits do not bind this user (the superuser)";
    }
    auto file = locked / "a.txt";
    EXPECT_EQ(error_text(call(f.registry, "fs.write_file", { { "path", file.string() } }, bytes_of("x"))),
        "cannot open file " + f.q(file) + " for writing: Permission denied");
    fs::permissions(locked, fs::perms::owner_all);
}

TEST(FsService, ANewFileBehindAnEscapingLinkIsNotCreated)
{
    FsFixture f;
    fs::create_directory_symlink(f.outside, f.docs / "escape");
    auto through = f.docs / "escape/planted.txt";
    EXPECT_EQ(error_text(call(f.registry, "fs.write_file", { { "path", through.string() } }, bytes_of("x"))),
        "forbidden path: " + f.q(through));
    EXPECT_FALSE(fs::exists(f.outside / "planted.txt"));
}

TEST(FsService, APathHoldingANulIsRefusedAndNothingIsTouched)
{
    FsFixture f;
    f.tree.write("Documents/nul", "kept");
    auto with_nul = f.docs.string() + "/nul" + std::string(1, '\0') + ".txt";
    auto shown = "\"" + f.docs.string() + "/nul\\0.txt\"";
    auto url = "file://" + f.docs.string() + "/nul%00.txt";
    struct Case {
        std::string command;
        std::string path;
        std::string error;
    };
    // The byte endpoint's header arrives percent-decoded, a NUL and all, as the first form.
    std::vector<Case> const cases = {
        { "fs.write_file", with_nul, "the path may not hold a NUL character: " + shown },
        { "fs.write_text_file", url, "the path may not hold a NUL character: \"" + url + "\"" },
        { "fs.remove", with_nul, "the path may not hold a NUL character: " + shown },
        { "fs.mkdir", with_nul, "the path may not hold a NUL character: " + shown },
        { "fs.exists", url, "the path may not hold a NUL character: \"" + url + "\"" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(error_text(call(f.registry, c.command, { { "path", c.path } }, bytes_of("x"))), c.error);
    }
    EXPECT_EQ(read_file(f.docs / "nul"), "kept");
}

TEST(FsService, TheFoldersThemselvesAreNotRemovedOnlyWhatLiesBelow)
{
    FsFixture f;
    ASSERT_TRUE(fs::is_empty(f.docs));
    for (auto const& folder : { f.docs.string(), f.docs.string() + "/", f.app.string() }) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(error_text(call(f.registry, "fs.remove", { { "path", folder } })),
            "an allowed folder itself may not be removed, only what lies below it: \"" + folder + "\"");
    }
    EXPECT_TRUE(fs::is_directory(f.docs));
    EXPECT_TRUE(fs::is_directory(f.app));
    EXPECT_TRUE(call(f.registry, "fs.mkdir", { { "path", (f.docs / "empty").string() } }));
    EXPECT_TRUE(call(f.registry, "fs.remove", { { "path", (f.docs / "empty").string() } }));
    EXPECT_FALSE(fs::exists(f.docs / "empty"));
}

TEST(FsService, ARemovedLinkGoesItselfAndNothingOutsideGoesThroughOne)
{
    FsFixture f;
    f.tree.write("outside/victim.txt", "v");
    f.tree.write("Documents/own.txt", "o");
    fs::create_directory_symlink(f.outside, f.docs / "escape");
    fs::create_symlink(f.docs / "own.txt", f.outside / "back-in.txt");
    // A link lying outside, even one that leads back in, is not removed from outside.
    auto outside_link = f.docs / "escape/back-in.txt";
    EXPECT_EQ(error_text(call(f.registry, "fs.remove", { { "path", outside_link.string() } })), "forbidden path: " + f.q(outside_link));
    EXPECT_TRUE(fs::is_symlink(f.outside / "back-in.txt"));
    // A link lying inside goes itself; where it led stays.
    EXPECT_TRUE(call(f.registry, "fs.remove", { { "path", (f.docs / "escape").string() } }));
    EXPECT_FALSE(fs::exists(fs::symlink_status(f.docs / "escape")));
    EXPECT_EQ(read_file(f.outside / "victim.txt"), "v");
}

TEST(FsService, ALinkSwappedInAfterTheCheckLeadsNothingOutside)
{
    // "Documents/sub" is swapped, again and again and atomically, between a real folder and a
    // link to the outside folder, while the requests run: whichever a request meets when it is
    // checked, what it makes, writes or removes must lie inside.
    FsFixture f;
    f.tree.make_dirs("Documents/sub");
    fs::create_directory_symlink(f.outside, f.docs / "sub-swap");
    constexpr int rounds = 1500;
    for (int i = 0; i < rounds; ++i) {
        f.tree.write("outside/victim-" + std::to_string(i), "v");
        f.tree.write("Documents/sub/victim-" + std::to_string(i), "v");
    }
    std::atomic<bool> done { false };
    std::thread swapper([&] {
        auto a = (f.docs / "sub").string();
        auto b = (f.docs / "sub-swap").string();
        while (!done)
            ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    });
    for (int i = 0; i < rounds; ++i) {
        auto n = std::to_string(i);
        call(f.registry, "fs.write_file", { { "path", (f.docs / "sub" / ("f-" + n)).string() } }, bytes_of("x"));
        call(f.registry, "fs.mkdir", { { "path", (f.docs / "sub" / ("d-" + n) / "e").string() }, { "options", { { "recursive", true } } } });
        call(f.registry, "fs.remove", { { "path", (f.docs / "sub" / ("victim-" + n)).string() } });
    }
    done = true;
    swapper.join();
    std::vector<std::string> reached;
    for (auto const& entry : fs::directory_iterator(f.outside))
        if (!entry.path().filename().string().starts_with("victim-"))
            reached.push_back(entry.path().filename().string());
    int removed = 0;
    for (int i = 0; i < rounds; ++i)
        removed += !fs::exists(f.outside / ("victim-" + std::to_string(i)));
    EXPECT_EQ(reached, std::vector<std::string> {}) << "made or written outside";
    EXPECT_EQ(removed, 0) << "removed outside";
}

namespace {

// A body handed over the way the byte transport does: in pieces of uneven size, failing once
// `fail_after` bytes have gone when that is set.
class PiecewiseBody final : public BodyStream {
public:
    PiecewiseBody(std::string bytes, std::optional<std::size_t> fail_after = std::nullopt)
        : m_bytes(std::move(bytes))
        , m_fail_after(fail_after)
    {
    }
    Result<std::size_t> read(std::span<std::uint8_t> buffer) override
    {
        if (m_fail_after && m_offset >= *m_fail_after)
            return make_error(ErrorCode::Unavailable, "connection reset");
        auto count = std::min({ buffer.size(), m_bytes.size() - m_offset, m_piece });
        std::copy_n(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_offset), count, buffer.begin());
        m_offset += count;
        m_piece = m_piece * 7 % 300'001 + 1;
        ++reads;
        return count;
    }
    int reads = 0;

private:
    std::string m_bytes;
    std::optional<std::size_t> m_fail_after;
    std::size_t m_offset { 0 };
    std::size_t m_piece { 65'537 };
};

BridgeResult write_streamed(FsFixture& f, std::string const& command, fs::path const& path, std::shared_ptr<BodyStream> body)
{
    BridgeRequest request;
    request.command = command;
    request.args = { { "path", path.string() } };
    request.body_stream = std::move(body);
    std::optional<BridgeResult> answer;
    f.registry.find(command)->handler(request, [&](BridgeResult result) { answer = std::move(result); });
    return answer ? std::move(*answer) : make_error(ErrorCode::Internal, "test: no answer");
}

std::vector<std::string> names_in(fs::path const& folder)
{
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}

TEST(FsService, AStreamedBodyIsWrittenAsItArrivesAndReplacesTheFileOnlyWhenComplete)
{
    FsFixture f;
    auto folder = f.tree.make_dirs("data/com.tolmi.app/recordings");
    auto file = folder / "a.webm";
    std::string payload;
    for (int i = 0; payload.size() < 3 * 1024 * 1024 + 12345; ++i)
        payload += static_cast<char>(i * 31 % 256);

    for (auto const* command : { "fs.write_file", "fs.write_text_file" }) {
        SCOPED_TRACE(command);
        auto body = std::make_shared<PiecewiseBody>(payload);
        EXPECT_TRUE(write_streamed(f, command, file, body));
        EXPECT_EQ(read_file(file), payload);
        EXPECT_GT(body->reads, 3) << "the body must be read piece by piece";
    }

    // A body that breaks off midway leaves the file as it was, and nothing beside it.
    struct Case {
        char const* name;
        fs::path target;
        std::optional<std::string> before;
    };
    for (auto const& c : { Case { "over an existing file", file, payload }, Case { "a new file", folder / "b.webm", std::nullopt } }) {
        SCOPED_TRACE(c.name);
        auto broken = write_streamed(f, "fs.write_file", c.target, std::make_shared<PiecewiseBody>(std::string(2'000'000, 'x'), 1'500'000));
        EXPECT_EQ(error_text(broken), "cannot write file " + f.q(c.target) + ": the body broke off: connection reset");
        if (c.before)
            EXPECT_EQ(read_file(c.target), *c.before);
        else
            EXPECT_FALSE(fs::exists(c.target));
        EXPECT_EQ(names_in(folder), std::vector<std::string> { "a.webm" });
    }

    // A refused path reads nothing of the body.
    auto body = std::make_shared<PiecewiseBody>(payload);
    EXPECT_EQ(error_text(write_streamed(f, "fs.write_file", f.outside / "x.webm", body)), "forbidden path: " + f.q(f.outside / "x.webm"));
    EXPECT_EQ(body->reads, 0);
    EXPECT_TRUE(fs::is_empty(f.outside));
}
