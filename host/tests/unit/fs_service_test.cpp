#include "BridgeTestSupport.h"

#include <algorithm>

#include "services/fs/FsService.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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

TEST(FsService, AReplacedFileKeepsItsPermissionsAndANewFileGetsTheUsualOnes)
{
    FsFixture f;
    auto const old_mask = ::umask(027);
    struct Case {
        char const* name;
        std::optional<fs::perms> before; // none: a new file
        fs::perms after;
    };
    using P = fs::perms;
    std::vector<Case> const cases = {
        { "private", P::owner_read | P::owner_write, P::owner_read | P::owner_write },
        { "read-only", P::owner_read | P::group_read, P::owner_read | P::group_read },
        { "executable", P::owner_all | P::group_read | P::group_exec, P::owner_all | P::group_read | P::group_exec },
        // A set-user bit belonged to the old content.
        { "set-user", P::set_uid | P::owner_all, P::owner_all },
        // A new file: the usual mode less the process's mask.
        { "new", std::nullopt, P::owner_read | P::owner_write | P::group_read },
    };
    for (auto const* command : { "fs.write_file", "fs.write_text_file" }) {
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(command) + ": " + c.name);
            auto file = f.docs / (std::string(c.name) + ".txt");
            fs::remove(file);
            if (c.before) {
                f.tree.write("Documents/" + std::string(c.name) + ".txt", "old content");
                fs::permissions(file, *c.before);
            }
            EXPECT_TRUE(call(f.registry, command, { { "path", file.string() } }, bytes_of("new")));
            EXPECT_EQ(read_file(file), "new");
            EXPECT_EQ(fs::status(file).permissions(), c.after);
        }
    }
    ::umask(old_mask);
}

TEST(FsService, AFolderOfTheScopeIsNoPlaceForAFile)
{
    tolmi::testing::TempTree tree;
    auto docs = tree.make_dirs("Documents");
    auto missing = tree / "Downloads"; // allowed, but not made yet
    fs::create_directory_symlink(docs, tree.make_dirs("Desktop") / "documents-link");
    CommandRegistry registry;
    FsService(std::make_shared<FileScopeGuard>(std::vector<fs::path> { docs, missing, tree / "Desktop" }))
        .register_commands(registry);
    auto itself = [](std::string const& p) {
        return "an allowed folder itself may not be written as a file, only what lies below it: \"" + p + "\"";
    };
    for (auto const& path : { missing.string(), missing.string() + "/", docs.string(), docs.string() + "/.",
             (tree / "Desktop/documents-link").string(), "file://" + missing.string() }) {
        for (auto const* command : { "fs.write_file", "fs.write_text_file" }) {
            SCOPED_TRACE(std::string(command) + " " + path);
            EXPECT_EQ(error_text(call(registry, command, { { "path", path } }, bytes_of("x"))), itself(path));
        }
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(missing)));
    EXPECT_TRUE(fs::is_directory(docs));
    EXPECT_TRUE(fs::is_empty(docs));
    // Below them a file is written as ever, and a folder that is missing may still be made.
    EXPECT_TRUE(call(registry, "fs.write_file", { { "path", (docs / "a.txt").string() } }, bytes_of("a")));
    EXPECT_TRUE(call(registry, "fs.mkdir", { { "path", missing.string() } }));
    EXPECT_TRUE(call(registry, "fs.write_file", { { "path", (missing / "b.txt").string() } }, bytes_of("b")));
    EXPECT_EQ(read_file(missing / "b.txt"), "b");
}

namespace {

std::string const stale_part = ".tolmi-write-0123456789abcdef.part";

// A body that hands over `first` bytes, says so, and then waits until it is let go, the way a
// page's upload stalls midway.
class StallingBody final : public BodyStream {
public:
    explicit StallingBody(std::size_t first)
        : m_left(first)
    {
    }
    Result<std::size_t> read(std::span<std::uint8_t> buffer) override
    {
        if (m_left > 0) {
            auto count = std::min(buffer.size(), m_left);
            std::fill_n(buffer.begin(), count, std::uint8_t { 'p' });
            m_left -= count;
            return count;
        }
        std::unique_lock lock(m_mutex);
        m_stalled = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_released; });
        return std::size_t { 0 };
    }
    void wait_until_stalled()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_stalled; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::size_t m_left;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stalled { false };
    bool m_released { false };
};

std::vector<std::string> parts_in(fs::path const& folder)
{
    auto names = names_in(folder);
    std::erase_if(names, [](std::string const& name) { return !name.starts_with(".tolmi-write-"); });
    return names;
}

// A child process starts writing `target`, hands over 1 MiB and more, and is killed with
// SIGKILL in the middle. Before the kill, a write of this process to the same folder must leave
// the child's part alone: it is another run's write in flight. Answers the part left behind.
fs::path killed_mid_write(FsFixture& f, fs::path const& target)
{
    auto folder = target.parent_path();
    pid_t child = ::fork();
    if (child == 0) {
        auto body = std::make_shared<StallingBody>(1024 * 1024 + 5);
        write_streamed(f, "fs.write_file", target, body);
        ::_exit(0); // not reached: the body stalls for good
    }
    EXPECT_GT(child, 0);
    fs::path part;
    for (int i = 0; i < 3000 && part.empty(); ++i) {
        for (auto const& name : parts_in(folder))
            if (fs::file_size(folder / name) > 1024 * 1024)
                part = folder / name;
        if (part.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(part.empty()) << "the child's write never got going";
    EXPECT_TRUE(call(f.registry, "fs.write_file", { { "path", (folder / "beside.txt").string() } }, bytes_of("b")));
    EXPECT_TRUE(fs::exists(part)) << "a write in flight in another process was swept away";
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    return part;
}

}

// Every write sweeps its folder first, so here each process's sweeps run beside the other
// processes' writes in flight, thousands of times: not one write may fail for them.
TEST(FsService, WritesOfSeveralProcessesIntoOneFolderAllLand)
{
    FsFixture f;
    auto folder = f.tree.make_dirs("Documents/shared");
    constexpr int processes = 4;
    std::vector<pid_t> children;
    for (int i = 0; i < processes; ++i) {
        pid_t child = ::fork();
        if (child == 0) {
            int failed = 0;
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
            std::string content(64, static_cast<char>('a' + i));
            for (int n = 0; std::chrono::steady_clock::now() < until; ++n) {
                auto target = folder / ("p" + std::to_string(i) + "-" + std::to_string(n % 64) + ".bin");
                auto written = call(f.registry, "fs.write_file", { { "path", target.string() } }, bytes_of(content));
                if (!written && ++failed == 1)
                    std::fprintf(stderr, "process %d: %s\n", i, written.error().message.c_str());
            }
            ::_exit(std::min(failed, 100));
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    for (auto child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "writes failed (at most 100 counted)";
    }
    for (auto const& name : names_in(folder)) {
        EXPECT_FALSE(name.starts_with(".tolmi-write-")) << "a part was left: " << name;
        EXPECT_EQ(read_file(folder / name), std::string(64, name[1] - '0' + 'a')) << name;
    }
}

TEST(FsService, APartThatAKilledWriteLeftIsRemovedAtStartInTheAppsFoldersAndElsewhereByTheNextWrite)
{
    FsFixture f;
    auto recordings = f.tree.make_dirs("data/com.tolmi.app/recordings");
    auto exports = f.tree.make_dirs("Documents/exports");

    // In the app's folders: gone once the service starts, before any write.
    auto in_app = killed_mid_write(f, recordings / "a.webm");
    auto at_top = f.tree.write("data/com.tolmi.app/" + stale_part, "s");
    ASSERT_TRUE(fs::exists(in_app));
    CommandRegistry restarted;
    FsService(std::make_shared<FileScopeGuard>(std::vector<fs::path> { f.app, f.docs }), { f.app })
        .register_commands(restarted);
    EXPECT_FALSE(fs::exists(in_app));
    EXPECT_FALSE(fs::exists(at_top));
    EXPECT_FALSE(fs::exists(recordings / "a.webm"));

    // In the user's folder: left at start, gone with the next write there, which is written.
    auto in_export = killed_mid_write(f, exports / "transcription-1.txt");
    CommandRegistry again;
    FsService(std::make_shared<FileScopeGuard>(std::vector<fs::path> { f.app, f.docs }), { f.app })
        .register_commands(again);
    EXPECT_TRUE(fs::exists(in_export));
    EXPECT_TRUE(
        call(again, "fs.write_text_file", { { "path", (exports / "transcription-2.txt").string() } }, bytes_of("t")));
    EXPECT_FALSE(fs::exists(in_export));
    EXPECT_EQ(names_in(exports), (std::vector<std::string> { "beside.txt", "transcription-2.txt" }));
}

TEST(FsService, TheSweepRemovesOnlyPartsOfTheAppsOwnNamingAndNoneInFlight)
{
    FsFixture f;
    f.tree.write("outside/target.txt", "t");
    std::vector<std::string> const kept = {
        ".tolmi-write-0123456789ABCDEF.part", // not the app's digits
        ".tolmi-write-0123456789abcde.part", // one digit short
        ".tolmi-write-0123456789abcdef0.part", // one digit more
        ".tolmi-write-0123456789abcdeg.part",
        ".tolmi-write-0123456789abcdef.part.txt",
        "tolmi-write-0123456789abcdef.part",
        "notes.part",
    };
    for (auto const& name : kept)
        f.tree.write("Documents/" + name, "k");
    f.tree.write("Documents/deeper/" + stale_part, "another folder's");
    // A folder and a link of the part's naming are no part files.
    f.tree.make_dirs("Documents/.tolmi-write-00000000000000aa.part");
    fs::create_symlink(f.outside / "target.txt", f.docs / ".tolmi-write-00000000000000bb.part");

    // A write of this run is in flight in the same folder while another write there sweeps.
    auto before = names_in(f.docs);
    auto body = std::make_shared<StallingBody>(3 * 1024 * 1024);
    std::optional<BridgeResult> stalled_answer;
    std::thread stalled([&] { stalled_answer = write_streamed(f, "fs.write_file", f.docs / "long.webm", body); });
    body->wait_until_stalled();
    auto in_flight = names_in(f.docs);
    std::erase_if(in_flight,
        [&](std::string const& name) { return std::find(before.begin(), before.end(), name) != before.end(); });
    f.tree.write("Documents/" + stale_part, "stale");

    EXPECT_TRUE(call(f.registry, "fs.write_file", { { "path", (f.docs / "short.txt").string() } }, bytes_of("s")));
    EXPECT_FALSE(fs::exists(f.docs / stale_part));
    EXPECT_EQ(in_flight.size(), 1u) << "the write's own part";
    for (auto const& name : in_flight)
        EXPECT_TRUE(fs::exists(f.docs / name)) << "a write in flight lost its part";
    body->release();
    stalled.join();
    ASSERT_TRUE(stalled_answer);
    EXPECT_TRUE(*stalled_answer) << error_text(*stalled_answer);
    EXPECT_EQ(fs::file_size(f.docs / "long.webm"), 3u * 1024 * 1024);

    auto expected = kept;
    expected.insert(expected.end(),
        { ".tolmi-write-00000000000000aa.part", ".tolmi-write-00000000000000bb.part", "deeper", "long.webm",
            "short.txt" });
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(f.docs), expected);
    EXPECT_EQ(read_file(f.docs / "deeper" / stale_part), "another folder's");
    EXPECT_EQ(read_file(f.outside / "target.txt"), "t");
}
