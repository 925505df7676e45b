// Round trips of the SQL service through the command registry, against a real SQLite file in a
// temporary folder: the handler is called as the bridge calls it and the clock stops when the
// reply callback runs. Beside them, a bare command that answers at once, through the same
// registry and a thread handoff like the service's, shows what the service itself adds.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/CommandRegistry.h"
#include "platform/KnownFolders.h"
#include "services/sql/SqlService.h"

using namespace tolmi;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

BridgeResult call(CommandRegistry const& registry, std::string const& command, json args)
{
    BridgeRequest request;
    request.command = command;
    request.args = std::move(args);
    request.window_label = "main";
    request.origin = PageOrigin::Host;
    std::promise<BridgeResult> promise;
    auto answered = promise.get_future();
    registry.find(command)->handler(request, [&](BridgeResult result) { promise.set_value(std::move(result)); });
    return answered.get();
}

json must(BridgeResult result)
{
    if (!result) {
        std::fprintf(stderr, "sql-service: %s\n", result.error().message.c_str());
        std::exit(1);
    }
    return result->text.empty() ? json(result->value) : json::parse(result->text.view());
}

json statement(std::string query, json values = json::array())
{
    return { { "db", "sqlite:tolmi.db" }, { "query", std::move(query) }, { "values", std::move(values) } };
}

void report(char const* label, std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) { return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))]; };
    std::printf("%-44s p50 %8.3f ms   p95 %8.3f ms   (n = %zu)\n", label, at(0.5), at(0.95), samples.size());
}

// A command with no work: answers from a thread of its own, as every SQL reply comes from a
// connection's worker thread.
class BareWorker {
public:
    BareWorker()
        : m_thread([this] { loop(); })
    {
    }
    ~BareWorker()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    void post(ReplyCallback reply)
    {
        std::lock_guard lock(m_mutex);
        m_pending.push_back(std::move(reply));
        m_wake.notify_one();
    }

private:
    void loop()
    {
        std::unique_lock lock(m_mutex);
        while (true) {
            m_wake.wait(lock, [&] { return m_stop || !m_pending.empty(); });
            if (m_pending.empty())
                return;
            auto reply = std::move(m_pending.front());
            m_pending.erase(m_pending.begin());
            lock.unlock();
            reply(BridgeReply::null());
            lock.lock();
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<ReplyCallback> m_pending;
    bool m_stop { false };
    std::thread m_thread;
};

char const* const schema[] = {
    "CREATE TABLE IF NOT EXISTS recordings (\n  id            TEXT PRIMARY KEY,\n  name          TEXT NOT NULL,\n"
    "  created_at    TEXT NOT NULL DEFAULT (datetime('now')),\n  duration      INTEGER NOT NULL DEFAULT 0,\n"
    "  status        TEXT NOT NULL DEFAULT 'recording',\n  source        TEXT NOT NULL DEFAULT 'microphone',\n"
    "  language      TEXT NOT NULL DEFAULT 'en',\n  audio_path    TEXT,\n  file_size     INTEGER DEFAULT 0,\n"
    "  error_message TEXT\n)",
    "CREATE TABLE IF NOT EXISTS transcriptions (\n  id            TEXT PRIMARY KEY,\n"
    "  recording_id  TEXT NOT NULL UNIQUE REFERENCES recordings(id) ON DELETE CASCADE,\n  full_text     TEXT NOT NULL,\n"
    "  language      TEXT NOT NULL,\n  duration      REAL NOT NULL DEFAULT 0,\n"
    "  created_at    TEXT NOT NULL DEFAULT (datetime('now'))\n)",
    "CREATE TABLE IF NOT EXISTS segments (\n  id                TEXT PRIMARY KEY,\n"
    "  transcription_id  TEXT NOT NULL REFERENCES transcriptions(id) ON DELETE CASCADE,\n  speaker           TEXT NOT NULL,\n"
    "  text              TEXT NOT NULL,\n  start_time        REAL NOT NULL,\n  end_time          REAL NOT NULL,\n"
    "  sort_order        INTEGER NOT NULL DEFAULT 0\n)",
    "CREATE INDEX IF NOT EXISTS idx_segments_transcription ON segments(transcription_id, sort_order)",
    "CREATE INDEX IF NOT EXISTS idx_transcriptions_recording ON transcriptions(recording_id)",
    "CREATE INDEX IF NOT EXISTS idx_recordings_created ON recordings(created_at DESC)",
};
char const* const save_recording =
    "INSERT OR REPLACE INTO recordings (id, name, duration, status, source, language, audio_path, file_size)\n"
    "     VALUES ($1, $2, $3, $4, $5, $6, $7, $8)";
char const* const save_transcription =
    "INSERT OR REPLACE INTO transcriptions (id, recording_id, full_text, language, duration, created_at)\n"
    "     VALUES ($1, $2, $3, $4, $5, $6)";
char const* const save_segment =
    "INSERT OR REPLACE INTO segments (id, transcription_id, speaker, text, start_time, end_time, sort_order)\n"
    "       VALUES ($1, $2, $3, $4, $5, $6, $7)";

json recording(std::string const& id)
{
    return { id, "Recording 17:26:36", 72, "completed", "microphone", "en", "recordings/" + id + ".webm", 2048 };
}

}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: sql-service <empty folder>\n");
        return 2;
    }
    KnownFolders folders;
    folders.app_config = std::filesystem::path(argv[1]) / "com.tolmi.app";
    folders.app_data = folders.app_config;
    SqlService service(folders);
    BareWorker bare_worker;
    CommandRegistry registry;
    service.add_commands(registry);
    registry.add("bench.bare", [&](BridgeRequest const&, ReplyCallback reply) { bare_worker.post(std::move(reply)); });

    must(call(registry, "sql.load", { { "db", "sqlite:tolmi.db" } }));
    for (auto const* text : schema)
        must(call(registry, "sql.execute", statement(text)));
    must(call(registry, "sql.execute", statement(save_recording, recording("r0"))));

    int const rounds = 400;
    std::vector<double> bare, execute, select;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        must(call(registry, "bench.bare", json::object()));
        bare.push_back(ms(Clock::now() - start));

        start = Clock::now();
        must(call(registry, "sql.execute", statement("UPDATE recordings SET duration = $1 WHERE id = $2", { i, "r0" })));
        execute.push_back(ms(Clock::now() - start));

        start = Clock::now();
        must(call(registry, "sql.select", statement("SELECT * FROM recordings WHERE id = $1", { "r0" })));
        select.push_back(ms(Clock::now() - start));
    }
    std::printf("round trips through the registry, one at a time (in process; the page's transport comes on top):\n");
    report("bare command answered from a worker thread", bare);
    report("sql.execute (UPDATE one row, committed)", execute);
    report("sql.select (SELECT * WHERE id = $1)", select);

    // One transcript of 1,000 segments, as the library stores it: one request per statement,
    // each awaited before the next.
    int const segments = 1000;
    auto start = Clock::now();
    must(call(registry, "sql.execute", statement(save_recording, recording("long"))));
    must(call(registry, "sql.execute",
        statement(save_transcription, { "t-long", "long", "text", "en", 3600.5, "2026-12-16T09:00:00.000Z" })));
    for (int s = 0; s < segments; ++s) {
        must(call(registry, "sql.execute",
            statement(save_segment,
                { "s-" + std::to_string(s), "t-long", "Speaker 1", "segment text number " + std::to_string(s), s * 3.5,
                    s * 3.5 + 3.0, s })));
    }
    auto total = Clock::now() - start;
    std::printf("storing one transcript of %d segments (%d statements): total %.0f ms, %.3f ms per statement\n",
        segments, segments + 2, ms(total), ms(total) / (segments + 2));

    // 10,000 recordings, written in one statement, then the library's list query.
    must(call(registry, "sql.execute",
        statement("INSERT INTO recordings (id, name, duration, status, source, language, audio_path, file_size, created_at) "
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000 - 2) "
                  "SELECT 'bulk-' || i, 'Recording ' || i, i % 3600, 'completed', 'microphone', 'en', "
                  "'recordings/bulk-' || i || '.webm', 4096, datetime('now', '-' || i || ' minutes') FROM n")));
    std::vector<double> list;
    std::size_t rows = 0;
    std::size_t bytes = 0;
    for (int i = 0; i < 20; ++i) {
        start = Clock::now();
        auto answer = must(call(registry, "sql.select", statement("SELECT * FROM recordings ORDER BY created_at DESC")));
        list.push_back(ms(Clock::now() - start));
        rows = answer.size();
        if (i == 0)
            bytes = answer.dump().size();
    }
    std::printf("SELECT * FROM recordings ORDER BY created_at DESC: %zu rows, %zu bytes of JSON\n", rows, bytes);
    report("  answered as a list of objects", list);
    service.on_exit();
    return 0;
}
