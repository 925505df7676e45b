#include <csignal>
#include <cstdio>
#include <set>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sql_test_harness.h"

using namespace tolmi;
using namespace tolmi::testing;

namespace {

// The child is the host: it streams the library's saves one after another and tells the
// parent, through a pipe, each statement that was answered. It never ends by itself.
[[noreturn]] void stream_saves(std::filesystem::path const& root, int round, int out)
{
    auto tell = [out](std::string line) {
        line += '\n';
        if (write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            _exit(3);
    };
    SqlHarness sql(root);
    auto loaded = sql.call("sql.load", { { "db", "sqlite:tolmi.db" } });
    if (!loaded)
        tell("error " + loaded.error().message), _exit(2);
    for (auto const& schema : library_schema())
        sql.call("sql.execute", { { "db", "sqlite:tolmi.db" }, { "query", schema }, { "values", json::array() } });
    for (int n = 0;; ++n) {
        auto id = std::to_string(round) + "-" + std::to_string(n);
        std::vector<std::pair<std::string, std::pair<char const*, json>>> saves {
            { "recordings " + id, { library::save_recording, library::recording_values(id) } },
            { "transcriptions t-" + id, { library::save_transcription, library::transcription_values("t-" + id, id) } },
        };
        for (int s = 0; s < 4; ++s) {
            auto segment = "s-" + id + "-" + std::to_string(s);
            saves.push_back({ "segments " + segment, { library::save_segment, library::segment_values(segment, "t-" + id, s) } });
        }
        for (auto const& [what, save] : saves) {
            auto answered = sql.call("sql.execute", { { "db", "sqlite:tolmi.db" }, { "query", save.first }, { "values", save.second } });
            if (!answered)
                tell("error " + answered.error().message), _exit(2);
            tell(what);
        }
    }
}

TEST(SqlCrashSafety, AHostKilledMidStreamLeavesAnIntactDatabaseWithEveryAnsweredSave)
{
    TempTree temp;
    std::set<std::pair<std::string, std::string>> answered;
    // Several kills at different points, each start opening what the last kill left behind
    // (a hot journal included).
    for (int round = 0; int kill_after : { 41, 118, 203, 260, 333 }) {
        int pipe_ends[2];
        ASSERT_EQ(pipe(pipe_ends), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipe_ends[0]);
            stream_saves(temp.root(), round, pipe_ends[1]);
        }
        close(pipe_ends[1]);
        FILE* lines = fdopen(pipe_ends[0], "r");
        char buffer[512];
        int seen = 0;
        while (seen < kill_after && std::fgets(buffer, sizeof buffer, lines)) {
            std::string line(buffer);
            line.pop_back();
            ASSERT_NE(line.rfind("error ", 0), 0u) << line;
            auto space = line.find(' ');
            answered.insert({ line.substr(0, space), line.substr(space + 1) });
            ++seen;
        }
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        std::fclose(lines);
        ASSERT_EQ(seen, kill_after) << "the host ended before it was killed";
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ++round;
    }

    SqlHarness next_start(temp.root());
    ASSERT_EQ(next_start.load(), "sqlite:tolmi.db");
    EXPECT_EQ(query_file(next_start.config_folder() / "tolmi.db", "PRAGMA integrity_check"), std::vector<std::string> { "ok" });
    EXPECT_EQ(query_file(next_start.config_folder() / "tolmi.db", "PRAGMA foreign_key_check"), std::vector<std::string>());
    for (auto const& [table, id] : answered) {
        EXPECT_EQ(next_start.select("SELECT count(*) AS n FROM " + table + " WHERE id = $1", { id }), json::parse(R"([{"n": 1}])"))
            << table << " " << id << " was answered before the kill but is missing";
    }
}

}
