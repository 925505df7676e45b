#pragma once

// Drives the SQL service through the command registry, the way the bridge does, against real
// SQLite files in a temporary folder.

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "BridgeTestSupport.h"
#include "bridge/CommandRegistry.h"
#include "platform/KnownFolders.h"
#include "platform/PathRules.h"
#include "services/sql/SqlService.h"

namespace tolmi::testing {

using nlohmann::json;

inline BridgeRequest make_request(std::string command, json args)
{
    BridgeRequest request;
    request.command = std::move(command);
    request.args = std::move(args);
    request.window_label = "main";
    request.origin = PageOrigin::Host;
    return request;
}

// Sends one request and hands its answer to `reply` (on whichever thread answers).
inline void send_request(CommandRegistry const& registry, std::string command, json args, ReplyCallback reply)
{
    auto const* entry = registry.find(command);
    if (!entry) {
        reply(make_error(ErrorCode::NotFound, "no command " + command));
        return;
    }
    entry->handler(make_request(std::move(command), std::move(args)), std::move(reply));
}

// A reply's answer as a value, whether the command gave a value or wrote its text.
inline nlohmann::ordered_json answer_value(BridgeReply const& reply)
{
    return reply.text.empty() ? reply.value : nlohmann::ordered_json::parse(reply.text.view());
}

// Sends one request and waits for its answer, as a page awaits its promise.
inline BridgeResult await_reply(CommandRegistry const& registry, std::string command, json args)
{
    auto promise = std::make_shared<std::promise<BridgeResult>>();
    auto answered = promise->get_future();
    send_request(registry, std::move(command), std::move(args),
        [promise](BridgeResult result) { promise->set_value(std::move(result)); });
    if (answered.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        return make_error(ErrorCode::Internal, "test harness: no answer within 60 s");
    return answered.get();
}

// The application's configuration folder lies two levels below the temporary folder, so
// that `sql.load` has to create it with its parents.
inline KnownFolders folders_below(std::filesystem::path const& root)
{
    KnownFolders folders;
    folders.app_data = root / "share" / "com.tolmi.app";
    folders.app_config = folders.app_data;
    return folders;
}

class SqlHarness {
public:
    explicit SqlHarness(std::filesystem::path const& root, PoolLimits limits = {}, std::size_t answers_in_flight = max_answers_in_flight)
        : m_folders(folders_below(root))
        , m_service(std::make_unique<SqlService>(m_folders, limits, answers_in_flight))
    {
        m_service->add_commands(m_registry);
    }

    CommandRegistry const& registry() const { return m_registry; }
    SqlService& service() { return *m_service; }
    std::filesystem::path config_folder() const { return m_folders.app_config; }

    BridgeResult call(std::string command, json args) { return await_reply(m_registry, std::move(command), std::move(args)); }

    json ok(std::string command, json args)
    {
        auto result = call(command, args);
        EXPECT_TRUE(result.has_value()) << command << " " << args.dump() << ": " << result.error().message;
        return result ? json(answer_value(*result)) : json();
    }
    std::string error(std::string command, json args)
    {
        auto result = call(command, args);
        EXPECT_FALSE(result.has_value()) << command << " " << args.dump() << " answered " << answer_value(*result).dump();
        return result ? std::string() : result.error().message;
    }

    json load(std::string db = "sqlite:tolmi.db") { return ok("sql.load", { { "db", db } }); }
    json execute(std::string query, json values = json::array(), std::string db = "sqlite:tolmi.db")
    {
        return ok("sql.execute", { { "db", db }, { "query", query }, { "values", values } });
    }
    json select(std::string query, json values = json::array(), std::string db = "sqlite:tolmi.db")
    {
        return ok("sql.select", { { "db", db }, { "query", query }, { "values", values } });
    }
    std::string execute_error(std::string query, json values = json::array(), std::string db = "sqlite:tolmi.db")
    {
        return error("sql.execute", { { "db", db }, { "query", query }, { "values", values } });
    }

private:
    KnownFolders m_folders;
    CommandRegistry m_registry;
    std::unique_ptr<SqlService> m_service;
};

// The first column of each row of `query`, as text, run on the file by a connection of the
// test's own: for the checks the page itself may not run (pragmas), or to prove that
// another process can still read and write the file.
inline std::vector<std::string> query_file(std::filesystem::path const& file, std::string const& query)
{
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path_to_utf8(file).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path_to_utf8(file) << ": " << sqlite3_errmsg(db);
        sqlite3_close(db);
        return rows;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr);
    while (rc == SQLITE_OK && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
        auto const* text = sqlite3_column_text(statement, 0);
        rows.emplace_back(text ? reinterpret_cast<char const*>(text) : "");
        rc = SQLITE_OK;
    }
    if (rc != SQLITE_DONE)
        ADD_FAILURE() << query << ": " << sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// The recordings library's schema, split the way the front end splits it (at ";", trimmed).
inline std::vector<std::string> const& library_schema()
{
    static std::vector<std::string> const statements {
        "CREATE TABLE IF NOT EXISTS recordings (\n"
        "  id            TEXT PRIMARY KEY,\n"
        "  name          TEXT NOT NULL,\n"
        "  created_at    TEXT NOT NULL DEFAULT (datetime('now')),\n"
        "  duration      INTEGER NOT NULL DEFAULT 0,\n"
        "  status        TEXT NOT NULL DEFAULT 'recording',\n"
        "  source        TEXT NOT NULL DEFAULT 'microphone',\n"
        "  language      TEXT NOT NULL DEFAULT 'en',\n"
        "  audio_path    TEXT,\n"
        "  file_size     INTEGER DEFAULT 0,\n"
        "  error_message TEXT\n"
        ")",
        "CREATE TABLE IF NOT EXISTS transcriptions (\n"
        "  id            TEXT PRIMARY KEY,\n"
        "  recording_id  TEXT NOT NULL UNIQUE REFERENCES recordings(id) ON DELETE CASCADE,\n"
        "  full_text     TEXT NOT NULL,\n"
        "  language      TEXT NOT NULL,\n"
        "  duration      REAL NOT NULL DEFAULT 0,\n"
        "  created_at    TEXT NOT NULL DEFAULT (datetime('now'))\n"
        ")",
        "CREATE TABLE IF NOT EXISTS segments (\n"
        "  id                TEXT PRIMARY KEY,\n"
        "  transcription_id  TEXT NOT NULL REFERENCES transcriptions(id) ON DELETE CASCADE,\n"
        "  speaker           TEXT NOT NULL,\n"
        "  text              TEXT NOT NULL,\n"
        "  start_time        REAL NOT NULL,\n"
        "  end_time          REAL NOT NULL,\n"
        "  sort_order        INTEGER NOT NULL DEFAULT 0\n"
        ")",
        "CREATE INDEX IF NOT EXISTS idx_segments_transcription ON segments(transcription_id, sort_order)",
        "CREATE INDEX IF NOT EXISTS idx_transcriptions_recording ON transcriptions(recording_id)",
        "CREATE INDEX IF NOT EXISTS idx_recordings_created ON recordings(created_at DESC)",
    };
    return statements;
}

// The library's statements, word for word.
namespace library {
inline constexpr char const* save_recording =
    "INSERT OR REPLACE INTO recordings (id, name, duration, status, source, language, audio_path, file_size)\n"
    "     VALUES ($1, $2, $3, $4, $5, $6, $7, $8)";
inline constexpr char const* get_recordings = "SELECT * FROM recordings ORDER BY created_at DESC";
inline constexpr char const* get_recording = "SELECT * FROM recordings WHERE id = $1";
inline constexpr char const* delete_recording = "DELETE FROM recordings WHERE id = $1";
inline constexpr char const* save_transcription =
    "INSERT OR REPLACE INTO transcriptions (id, recording_id, full_text, language, duration, created_at)\n"
    "     VALUES ($1, $2, $3, $4, $5, $6)";
inline constexpr char const* save_segment =
    "INSERT OR REPLACE INTO segments (id, transcription_id, speaker, text, start_time, end_time, sort_order)\n"
    "       VALUES ($1, $2, $3, $4, $5, $6, $7)";
inline constexpr char const* get_all_transcriptions = "SELECT * FROM transcriptions ORDER BY created_at DESC";
inline constexpr char const* get_segments = "SELECT * FROM segments WHERE transcription_id = $1 ORDER BY sort_order";

inline json recording_values(std::string const& id, double duration = 72)
{
    return { id, "Recording 17:26:36", duration, "completed", "microphone", "en", "recordings/" + id + ".webm", 2048 };
}
inline json transcription_values(std::string const& id, std::string const& recording_id)
{
    return { id, recording_id, "Hello there. General Kenobi.", "en", 72.54, "2026-12-16T09:00:00.000Z" };
}
inline json segment_values(std::string const& id, std::string const& transcription_id, int index)
{
    return { id, transcription_id, "Speaker " + std::to_string(index % 2 + 1), "segment " + std::to_string(index),
        index * 1.5, index * 1.5 + 1.25, index };
}
}

}
