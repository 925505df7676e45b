#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>

#include <sqlite3.h>

#include "platform/PathRules.h"
#include "services/sql/SqliteConnection.h"
#include "sql_test_harness.h"

using namespace tolmi;
using namespace tolmi::testing;

namespace {

class SqlService_ : public ::testing::Test {
protected:
    TempTree temp;
    SqlHarness sql { temp.root() };

    void load_library()
    {
        ASSERT_EQ(sql.load(), "sqlite:tolmi.db");
        for (auto const& statement : library_schema())
            ASSERT_EQ(sql.execute(statement), json::array({ 0, 0 })) << statement;
    }

    void store_recording_with_transcript(std::string const& id, int segments)
    {
        sql.execute(library::save_recording, library::recording_values(id));
        sql.execute(library::save_transcription, library::transcription_values("t-" + id, id));
        for (int i = 0; i < segments; ++i)
            sql.execute(library::save_segment, library::segment_values("s-" + id + "-" + std::to_string(i), "t-" + id, i));
    }

    long long count(std::string const& table)
    {
        auto rows = sql.select("SELECT count(*) AS n FROM " + table);
        return rows.empty() ? -1 : rows[0]["n"].get<long long>();
    }
};

TEST_F(SqlService_, FirstLoadCreatesTheFolderWithItsParentsAndAnEmptyDatabase)
{
    ASSERT_FALSE(std::filesystem::exists(temp.root() / "share"));
    EXPECT_EQ(sql.load(), "sqlite:tolmi.db");
    auto file = sql.config_folder() / "tolmi.db";
    ASSERT_TRUE(std::filesystem::is_regular_file(file));
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
    EXPECT_EQ(sql.select("SELECT name FROM sqlite_master"), json::array());
}

TEST_F(SqlService_, RefusesInvalidConnectionStringsAndPathsOutsideTheFolder)
{
    struct Case {
        std::string db;
        std::string why;
    };
    std::string const outside = "the database must be a file inside the configuration folder";
    std::vector<Case> const cases {
        { "tolmi.db", "expected \"sqlite:\" followed by a file name" },
        { "postgres:tolmi.db", "only the \"sqlite\" scheme is served" },
        { "SQLITE:tolmi.db", "only the \"sqlite\" scheme is served" },
        { "sqlite:", outside },
        { "sqlite:/tmp/elsewhere.db", outside },
        { "sqlite:../escape.db", outside },
        { "sqlite:nested/../../escape.db", outside },
        { "sqlite:..\\escape.db", outside },
        { "sqlite:C:\\Windows\\escape.db", outside },
        { "sqlite:tolmi.db:stream", outside },
        { "sqlite:folder/", outside },
        { std::string("sqlite:tolmi.db\0../x", 20), outside },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(sql.error("sql.load", { { "db", c.db } }), "invalid connection string \"" + c.db + "\": " + c.why);
    }
    EXPECT_FALSE(std::filesystem::exists(temp.root() / "share" / "escape.db"));
    EXPECT_FALSE(std::filesystem::exists(temp.root() / "share" / "com.tolmi.app"))
        << "a refused string must not create anything";
    EXPECT_EQ(sql.error("sql.load", json::object()), "\"db\" must be a text");
}

TEST(SqlServiceFolder, ALoadWithoutAUsableConfigurationFolderIsRefused)
{
    TempTree temp;
    CommandRegistry registry;
    SqlService unresolved(KnownFolders {});
    unresolved.add_commands(registry);
    auto answer = await_reply(registry, "sql.load", { { "db", "sqlite:tolmi.db" } });
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message, "the configuration folder cannot be resolved");

    // A file where the folder should be.
    std::ofstream(temp.root() / "share") << "not a folder";
    CommandRegistry blocked_registry;
    SqlService blocked(folders_below(temp.root()));
    blocked.add_commands(blocked_registry);
    answer = await_reply(blocked_registry, "sql.load", { { "db", "sqlite:tolmi.db" } });
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message,
        "cannot create the configuration folder \"" + (temp.root() / "share" / "com.tolmi.app").string() + "\": Not a directory");
}

TEST_F(SqlService_, StatementsBeforeAnyLoadAreRefusedAsNotLoaded)
{
    EXPECT_EQ(sql.execute_error("CREATE TABLE t (x)"), "the database \"sqlite:tolmi.db\" is not loaded");
    EXPECT_EQ(sql.error("sql.select", { { "db", "sqlite:tolmi.db" }, { "query", "SELECT 1" }, { "values", json::array() } }),
        "the database \"sqlite:tolmi.db\" is not loaded");
    sql.load();
    // The table is keyed by the string exactly as sent.
    EXPECT_EQ(sql.execute_error("SELECT 1", json::array(), "sqlite:./tolmi.db"),
        "the database \"sqlite:./tolmi.db\" is not loaded");
}

TEST_F(SqlService_, NumbersBindAsRealsAndReadBackByTheStoredType)
{
    sql.load();
    sql.execute("CREATE TABLE t (i INTEGER, r REAL, x TEXT, n NUMERIC, b BLOB)");
    struct Case {
        std::string column;
        json sent;
        json answered;
        std::string stored_type;
    };
    std::vector<Case> const cases {
        { "i", 72, 72, "integer" },
        { "i", 72.5, 72.5, "real" },
        { "i", -3, -3, "integer" },
        { "i", 1e300, 1e300, "real" }, // too big for an integer: stays a REAL
        { "i", "42", 42, "integer" },  // affinity converts numeric text too
        { "i", "forty-two", "forty-two", "text" },
        { "r", 3, 3.0, "real" },
        { "r", 0.1, 0.1, "real" },
        { "x", 72, "72.0", "text" }, // a number is bound as a REAL, so a TEXT column keeps its REAL text
        { "x", 72.5, "72.5", "text" },
        { "x", "héllo \"wörld\" ✓", "héllo \"wörld\" ✓", "text" },
        { "x", std::string("nul\0inside", 10), std::string("nul\0inside", 10), "text" },
        { "n", 7, 7, "integer" },
        { "n", 7.25, 7.25, "real" },
        { "b", nullptr, nullptr, "null" },
        { "b", 9007199254740993.0, 9007199254740992.0, "real" }, // a 64-bit float: 2^53 + 1 is not representable
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.column + " <- " + c.sent.dump());
        sql.execute("DELETE FROM t");
        sql.execute("INSERT INTO t (" + c.column + ") VALUES ($1)", { c.sent });
        auto rows = sql.select("SELECT " + c.column + " AS v, typeof(" + c.column + ") AS type FROM t");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0]["type"], c.stored_type);
        EXPECT_EQ(rows[0]["v"], c.answered);
        // A whole number and a float are told apart in the text (72 against 72.0); the sign
        // of a whole number is no kind of its own.
        EXPECT_EQ(rows[0]["v"].is_number_float(), c.answered.is_number_float()) << "answered " << rows[0]["v"].dump();
        EXPECT_EQ(rows[0]["v"].is_number_integer(), c.answered.is_number_integer()) << "answered " << rows[0]["v"].dump();
    }

    sql.execute("DELETE FROM t");
    sql.execute("INSERT INTO t (b) VALUES (x'00ff107f80')");
    EXPECT_EQ(sql.select("SELECT b FROM t"), json::parse(R"([{"b": [0, 255, 16, 127, 128]}])"));
}

// The answer's text is written straight from the stored values: every value must reach the
// page as what it is, whatever its bytes.
TEST_F(SqlService_, EveryStoredValueIsWrittenAsTheJsonThePageReads)
{
    sql.load();
    struct Case {
        char const* what;
        std::string query;
        char const* answered; // as JSON, members in order
    };
    std::vector<Case> const cases {
        { "characters that need an escape", "SELECT char(1, 9, 10, 13, 8, 12, 34, 92, 47, 31, 127) AS t",
            R"([{"t":"\u0001\t\n\r\b\f\"\\/\u001f\u007f"}])" },
        { "text with bytes that are no UTF-8", "SELECT CAST(x'61ff62e282ac63e282' AS TEXT) AS t",
            R"([{"t":"a\ufffdb\u20acc\ufffd\ufffd"}])" },
        { "a name that comes twice: the first place, the last value", "SELECT 1 AS a, 2 AS b, 3 AS a",
            R"([{"a":3,"b":2}])" },
        { "names that need an escape", R"(SELECT 1 AS "a""b", 2 AS "c\d")", R"([{"a\"b":1,"c\\d":2}])" },
        { "the infinities, which JSON cannot carry", "SELECT 1e999 AS p, -1e999 AS n", R"([{"p":null,"n":null}])" },
        { "floats and whole numbers", "SELECT 0.1 AS a, -2.5e-300 AS b, 3.0 AS c, 9223372036854775807 AS d, -1 AS e",
            R"([{"a":0.1,"b":-2.5e-300,"c":3.0,"d":9223372036854775807,"e":-1}])" },
        { "blobs, empty and not", "SELECT x'' AS e, x'00ff0a' AS b", R"([{"e":[],"b":[0,255,10]}])" },
        { "no rows", "SELECT 1 AS a WHERE 0", "[]" },
        { "several rows", "SELECT 1 AS a UNION ALL SELECT NULL", R"([{"a":1},{"a":null}])" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto answer = sql.call("sql.select", { { "db", "sqlite:tolmi.db" }, { "query", c.query }, { "values", json::array() } });
        ASSERT_TRUE(answer.has_value()) << answer.error().message;
        EXPECT_EQ(answer_value(*answer), nlohmann::ordered_json::parse(c.answered));
    }
    // A float keeps its fraction mark, so that a reader that tells them apart sees a float.
    auto answer = sql.call("sql.select", { { "db", "sqlite:tolmi.db" }, { "query", "SELECT 3.0 AS c" }, { "values", json::array() } });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->text.view(), R"([{"c":3.0}])");
}

TEST_F(SqlService_, NumberedAndBareParametersTakeTheirValues)
{
    sql.load();
    struct Case {
        std::string query;
        json values;
        json row;
    };
    std::vector<Case> const cases {
        { "SELECT $1 AS a, $2 AS b", { "x", "y" }, { { "a", "x" }, { "b", "y" } } },
        { "SELECT $2 AS a, $1 AS b, $2 AS c", { "x", "y" }, { { "a", "y" }, { "b", "x" }, { "c", "y" } } },
        { "SELECT ?2 AS a, ?1 AS b, ?2 AS c", { "x", "y" }, { { "a", "y" }, { "b", "x" }, { "c", "y" } } },
        { "SELECT ? AS a, ? AS b", { "x", "y" }, { { "a", "x" }, { "b", "y" } } },
        { "SELECT ?1 AS a, ? AS b", { "x", "y" }, { { "a", "x" }, { "b", "y" } } },
        { "SELECT ?3 AS a", { "x", "y", "z" }, { { "a", "z" } } },
        { "SELECT $3 AS a", { "x", "y", "z" }, { { "a", "z" } } },
        { "SELECT $1 AS a", { "x", "unused" }, { { "a", "x" } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(sql.select(c.query, c.values), json::array({ c.row }));
    }
}

TEST_F(SqlService_, RefusesParametersAndValuesItCannotBind)
{
    sql.load();
    auto const unsupported = [](std::string const& name) {
        return "unsupported parameter form \"" + name + "\": use $1, ?1 or ? (numbers count from 1)";
    };
    struct Case {
        std::string query;
        json values;
        std::string error;
    };
    std::vector<Case> const cases {
        { "SELECT :name", { "x" }, unsupported(":name") },
        { "SELECT @name", { "x" }, unsupported("@name") },
        { "SELECT $name", { "x" }, unsupported("$name") },
        { "SELECT $1x", { "x" }, unsupported("$1x") },
        { "SELECT $0", { "x" }, unsupported("$0") },
        { "SELECT $1, :other", { "x" }, unsupported(":other") },
        { "SELECT $3", { "x", "y" }, "the statement needs 3 values, 2 were given" },
        { "SELECT ?, ?", { "x" }, "the statement needs 2 values, 1 were given" },
        { "SELECT $1", json::array(), "the statement needs 1 values, 0 were given" },
        { "SELECT $1", { true }, "value 1 cannot be bound: only text, numbers and null are supported, not boolean" },
        { "SELECT $1, $2", { 1, json::array({ 1 }) },
            "value 2 cannot be bound: only text, numbers and null are supported, not array" },
        { "SELECT $1", { json::object() }, "value 1 cannot be bound: only text, numbers and null are supported, not object" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(sql.error("sql.select", { { "db", "sqlite:tolmi.db" }, { "query", c.query }, { "values", c.values } }),
            c.error);
    }
    EXPECT_EQ(sql.error("sql.execute", { { "db", "sqlite:tolmi.db" }, { "query", "SELECT 1" }, { "values", "x" } }),
        "\"values\" must be a list");
    EXPECT_EQ(sql.error("sql.execute", { { "db", "sqlite:tolmi.db" }, { "values", json::array() } }),
        "\"query\" must be a text");
    // Absent values are no values, as the page's SQL module sends an empty list for none.
    EXPECT_EQ(sql.ok("sql.select", { { "db", "sqlite:tolmi.db" }, { "query", "SELECT 1 AS one" } }),
        json::parse(R"([{"one": 1}])"));
}

TEST_F(SqlService_, ExecuteAnswersRowsChangedByThisStatementAndTheLastInsertedRowId)
{
    sql.load();
    EXPECT_EQ(sql.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)"), json::array({ 0, 0 }));
    EXPECT_EQ(sql.execute("INSERT INTO t (v) VALUES ($1)", { "a" }), json::array({ 1, 1 }));
    EXPECT_EQ(sql.execute("INSERT INTO t (v) VALUES ($1), ($1)", { "b" }), json::array({ 2, 3 }));
    // A statement that changes nothing must not repeat the count of the insert before it.
    EXPECT_EQ(sql.execute("CREATE INDEX t_v ON t (v)"), json::array({ 0, 3 }));
    EXPECT_EQ(sql.execute("SELECT * FROM t"), json::array({ 0, 3 }));
    EXPECT_EQ(sql.execute("UPDATE t SET v = 'c' WHERE v = 'b'"), json::array({ 2, 3 }));
    EXPECT_EQ(sql.execute("DELETE FROM t WHERE v = 'none'"), json::array({ 0, 3 }));
}

TEST_F(SqlService_, TheLibrarySchemaAndStatementsRoundTrip)
{
    load_library();
    // Running the schema again, as every page load does, changes nothing.
    for (auto const& statement : library_schema())
        EXPECT_EQ(sql.execute(statement), json::array({ 0, 0 }));
    EXPECT_EQ(sql.select("SELECT name, type FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name"),
        json::parse(R"([
            {"name": "idx_recordings_created", "type": "index"},
            {"name": "idx_segments_transcription", "type": "index"},
            {"name": "idx_transcriptions_recording", "type": "index"},
            {"name": "recordings", "type": "table"},
            {"name": "segments", "type": "table"},
            {"name": "transcriptions", "type": "table"}
        ])"));

    EXPECT_EQ(sql.execute(library::save_recording, library::recording_values("r1", 72)), json::array({ 1, 1 }));
    store_recording_with_transcript("r2", 3);

    auto rows = sql.select(library::get_recording, { "r1" });
    ASSERT_EQ(rows.size(), 1u);
    auto row = rows[0];
    ASSERT_TRUE(row["created_at"].is_string());
    auto created_at = row["created_at"].get<std::string>();
    EXPECT_EQ(created_at.size(), 19u) << created_at; // "YYYY-MM-DD HH:MM:SS", filled by the default
    EXPECT_EQ(created_at[10], ' ');
    row.erase("created_at");
    EXPECT_EQ(row, json::parse(R"({"id": "r1", "name": "Recording 17:26:36", "duration": 72, "status": "completed",
        "source": "microphone", "language": "en", "audio_path": "recordings/r1.webm", "file_size": 2048,
        "error_message": null})"));

    EXPECT_EQ(sql.select(library::get_recordings).size(), 2u);
    EXPECT_EQ(sql.select(library::get_all_transcriptions), json::parse(R"([{"id": "t-r2", "recording_id": "r2",
        "full_text": "Hello there. General Kenobi.", "language": "en", "duration": 72.54,
        "created_at": "2026-12-16T09:00:00.000Z"}])"));
    auto segments = sql.select(library::get_segments, { "t-r2" });
    ASSERT_EQ(segments.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(segments[i]["sort_order"], i);
        EXPECT_EQ(segments[i]["start_time"], i * 1.5);
        EXPECT_EQ(segments[i]["text"], "segment " + std::to_string(i));
    }
    EXPECT_EQ(sql.select(library::get_recording, { "no-such-id" }), json::array());
    EXPECT_EQ(sql.select(library::get_segments, { "no-such-id" }), json::array());
}

TEST_F(SqlService_, RowsKeepTheirColumnsInTheOrderTheQueryGives)
{
    load_library();
    sql.execute(library::save_recording, library::recording_values("r1", 72));
    auto column_names = [&](std::string const& query) {
        std::vector<std::string> names;
        auto answer = sql.call("sql.select", { { "db", "sqlite:tolmi.db" }, { "query", query }, { "values", json::array() } });
        EXPECT_TRUE(answer.has_value());
        auto rows = answer ? answer_value(*answer) : nlohmann::ordered_json();
        if (!rows.empty())
            for (auto const& [name, value] : rows[0].items())
                names.push_back(name);
        return names;
    };
    EXPECT_EQ(column_names("SELECT * FROM recordings"),
        (std::vector<std::string> { "id", "name", "created_at", "duration", "status", "source", "language", "audio_path",
            "file_size", "error_message" }));
    EXPECT_EQ(column_names("SELECT status, id, name FROM recordings"), (std::vector<std::string> { "status", "id", "name" }));
    // Two columns of one name make one member, at the first one's place, holding the last value.
    EXPECT_EQ(column_names("SELECT 1 AS a, 2 AS b, 3 AS a"), (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(sql.select("SELECT 1 AS a, 2 AS b, 3 AS a"), json::parse(R"([{"a": 3, "b": 2}])"));
}

TEST_F(SqlService_, DeletingARecordingCascadesToItsTranscriptAndSegments)
{
    load_library();
    store_recording_with_transcript("keep", 2);
    store_recording_with_transcript("gone", 3);
    EXPECT_EQ(sql.execute(library::delete_recording, { "gone" })[0], 1);
    EXPECT_EQ(count("recordings"), 1);
    EXPECT_EQ(sql.select("SELECT recording_id FROM transcriptions"), json::parse(R"([{"recording_id": "keep"}])"));
    EXPECT_EQ(sql.select("SELECT count(*) AS n FROM segments WHERE transcription_id = 't-gone'")[0]["n"], 0);
    EXPECT_EQ(count("segments"), 2);
    // Deleting an id that has no row is no error.
    EXPECT_EQ(sql.execute(library::delete_recording, { "gone" })[0], 0);
}

TEST_F(SqlService_, ReplacingARecordingOrTranscriptRemovesTheOldRowsDependants)
{
    load_library();
    store_recording_with_transcript("r", 3);
    sql.execute(library::save_recording, library::recording_values("r", 90));
    EXPECT_EQ(sql.select("SELECT duration FROM recordings"), json::parse(R"([{"duration": 90}])"));
    EXPECT_EQ(count("transcriptions"), 0);
    EXPECT_EQ(count("segments"), 0);

    // A second transcript for the same recording replaces the first (UNIQUE recording_id), and
    // the first one's segments go with it.
    store_recording_with_transcript("r", 2);
    sql.execute(library::save_transcription, library::transcription_values("t-second", "r"));
    EXPECT_EQ(sql.select("SELECT id FROM transcriptions"), json::parse(R"([{"id": "t-second"}])"));
    EXPECT_EQ(count("segments"), 0);
}

TEST_F(SqlService_, AFailingStatementChangesNothingAndAnswersTheDatabaseError)
{
    load_library();
    store_recording_with_transcript("r", 1);
    struct Case {
        std::string query;
        json values;
        std::string error;
    };
    std::vector<Case> const cases {
        { library::save_segment, library::segment_values("s-orphan", "no-such-transcript", 0),
            "the database returned an error (code 787): FOREIGN KEY constraint failed" },
        { library::save_transcription, library::transcription_values("t-orphan", "no-such-recording"),
            "the database returned an error (code 787): FOREIGN KEY constraint failed" },
        { library::save_recording, { "r-null", nullptr, 1, "completed", "microphone", "en", nullptr, 0 },
            "the database returned an error (code 1299): NOT NULL constraint failed: recordings.name" },
        { "INSERT INTO recordings (id, name) VALUES ('r', 'dup')", json::array(),
            "the database returned an error (code 1555): UNIQUE constraint failed: recordings.id" },
        { "INSERT INTO nowhere VALUES (1)", json::array(), "the database returned an error (code 1): no such table: nowhere" },
        { "SELEC 1", json::array(), "the database returned an error (code 1): near \"SELEC\": syntax error" },
        // Several rows in one statement: the failing last one takes the earlier ones with it.
        { "INSERT INTO segments (id, transcription_id, speaker, text, start_time, end_time) VALUES "
          "('ok-1', 't-r', 'A', 'a', 0, 1), ('ok-2', 't-r', 'A', 'b', 1, 2), ('bad', 'none', 'A', 'c', 2, 3)",
            json::array(), "the database returned an error (code 787): FOREIGN KEY constraint failed" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(sql.execute_error(c.query, c.values), c.error);
    }
    EXPECT_EQ(count("recordings"), 1);
    EXPECT_EQ(count("transcriptions"), 1);
    EXPECT_EQ(count("segments"), 1);
}

TEST_F(SqlService_, OneStatementPerRequestAndNoTransactionAcrossRequests)
{
    sql.load();
    sql.execute("CREATE TABLE t (v)");
    EXPECT_EQ(sql.execute_error("INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)"),
        "the query holds more than one statement; send one per request");
    EXPECT_EQ(sql.execute_error("   -- only a comment\n"), "the query holds no statement");
    EXPECT_EQ(sql.execute_error("BEGIN"),
        "a transaction cannot span requests: each statement is committed on its own (rolled back)");
    // A trailing ";", white space and comments are still one statement.
    EXPECT_EQ(sql.execute("INSERT INTO t VALUES (3);  -- done\n"), json::array({ 1, 1 }));
    EXPECT_EQ(sql.select("SELECT v FROM t"), json::parse(R"([{"v": 3}])"));
}

TEST_F(SqlService_, ASecondLoadOfTheSameStringKeepsTheDataAndServesTheNextStatements)
{
    load_library();
    store_recording_with_transcript("before", 2);
    EXPECT_EQ(sql.load(), "sqlite:tolmi.db");
    for (auto const& statement : library_schema())
        sql.execute(statement);
    store_recording_with_transcript("after", 1);
    EXPECT_EQ(sql.select("SELECT id FROM recordings ORDER BY id"), json::parse(R"([{"id": "after"}, {"id": "before"}])"));
    EXPECT_EQ(count("segments"), 3);
}

TEST_F(SqlService_, ALoadThatCannotOpenItsFileKeepsThePoolItWouldReplace)
{
    sql.load();
    sql.execute("CREATE TABLE t (v)");
    sql.execute("INSERT INTO t VALUES ('kept')");
    std::ofstream(sql.config_folder() / "garbage.db") << "this is not an SQLite database, just text long enough to hold a header";
    EXPECT_EQ(sql.error("sql.load", { { "db", "sqlite:garbage.db" } }),
        "the database returned an error (code 26): file is not a database");
    EXPECT_EQ(sql.execute_error("SELECT 1", json::array(), "sqlite:garbage.db"), "the database \"sqlite:garbage.db\" is not loaded");
    EXPECT_EQ(sql.select("SELECT v FROM t"), json::parse(R"([{"v": "kept"}])"));
}

TEST_F(SqlService_, EveryPoolIsClosedOnExitAfterTheStatementsItAccepted)
{
    sql.load();
    sql.execute("CREATE TABLE t (v)");
    std::atomic<int> answered { 0 };
    std::atomic<int> failed { 0 };
    for (int i = 0; i < 40; ++i) {
        send_request(sql.registry(), "sql.execute",
            { { "db", "sqlite:tolmi.db" }, { "query", "INSERT INTO t VALUES ($1)" }, { "values", { i } } },
            [&](BridgeResult result) {
                ++answered;
                failed += !result.has_value();
            });
    }
    sql.service().on_exit();
    EXPECT_EQ(answered, 40);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(sql.execute_error("SELECT 1"), "the database \"sqlite:tolmi.db\" is not loaded");

    // Every connection is closed: the file can be opened exclusively and holds all 40 rows.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path_to_utf8(sql.config_folder() / "tolmi.db").c_str(), &raw), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(raw, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(raw, "SELECT count(*) FROM t", -1, &statement, nullptr);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(statement, 0), 40);
    sqlite3_finalize(statement);
    sqlite3_close(raw);
}


TEST_F(SqlService_, StatementsThatReachOtherFilesAreRefusedOnEveryConnection)
{
    load_library();
    store_recording_with_transcript("r", 1);
    auto outside = temp.root() / "outside";
    std::filesystem::create_directories(outside);
    // A database outside that an ATTACH could open and read.
    auto existing = outside / "existing.db";
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path_to_utf8(existing).c_str(), &raw), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE secret (v); INSERT INTO secret VALUES ('s')", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(raw);
    }
    auto const planted = path_to_utf8(outside / "planted.db");
    auto const copy = path_to_utf8(outside / "copy.db");
    std::string const attach = "the statement is refused: attaching a database (ATTACH) is not allowed";
    std::string const detach = "the statement is refused: detaching a database (DETACH) is not allowed";
    std::string const folder_pragma = " is not allowed: it names a file or folder";
    // A build without extension loading (the Windows one) has no such function to call at all.
    bool const no_extensions = sqlite3_compileoption_used("OMIT_LOAD_EXTENSION");
    auto extension = [&](std::string const& name) {
        return no_extensions ? "the database returned an error (code 1): no such function: " + name
                             : std::string("the statement is refused: loading an extension is not allowed");
    };
    struct Case {
        std::string query;
        json values;
        std::string error;
    };
    std::vector<Case> const cases {
        { "ATTACH DATABASE ? AS w", { planted }, attach },
        { "ATTACH '" + path_to_utf8(existing) + "' AS w", json::array(), attach },
        { "attach database 'relative.db' as w", json::array(), attach },
        { "ATTACH ':memory:' AS m", json::array(), attach },
        { "ATTACH 'file:" + planted + "?mode=rwc' AS w", json::array(), attach },
        { "DETACH DATABASE w", json::array(), detach },
        { "VACUUM INTO ?", { copy }, "the statement is refused: writing the database to another file (VACUUM INTO) is not allowed" },
        { "VACUUM main INTO '" + copy + "'", json::array(),
            "the statement is refused: writing the database to another file (VACUUM INTO) is not allowed" },
        { "VACUUM", json::array(), "the statement is refused: VACUUM is not allowed: it attaches a transient database" },
        { "PRAGMA temp_store_directory = '" + path_to_utf8(outside) + "'", json::array(),
            "the statement is refused: PRAGMA temp_store_directory" + folder_pragma },
        { "PRAGMA main.TEMP_STORE_DIRECTORY", json::array(), "the statement is refused: PRAGMA TEMP_STORE_DIRECTORY" + folder_pragma },
        { "PRAGMA data_store_directory = '" + path_to_utf8(outside) + "'", json::array(),
            "the statement is refused: PRAGMA data_store_directory" + folder_pragma },
        { "SELECT load_extension('" + path_to_utf8(outside / "x.so") + "')", json::array(), extension("load_extension") },
        { "SELECT LOAD_EXTENSION(?, 'entry')", { "libx" }, extension("LOAD_EXTENSION") },
        // SQLite reads a query only up to its first NUL: what follows would be dropped unseen.
        { std::string("DELETE FROM recordings\0 WHERE id = 'none'", 41), json::array(),
            "the query holds a NUL character at byte 22" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(sql.execute_error(c.query, c.values), c.error);
        EXPECT_EQ(sql.error("sql.select", { { "db", "sqlite:tolmi.db" }, { "query", c.query }, { "values", c.values } }), c.error);
    }
    // Nothing was created or written outside the folder, nor in the working folder.
    EXPECT_FALSE(std::filesystem::exists(outside / "planted.db"));
    EXPECT_FALSE(std::filesystem::exists(outside / "copy.db"));
    EXPECT_FALSE(std::filesystem::exists("relative.db"));
    EXPECT_EQ(sqlite3_temp_directory, nullptr) << "the process-wide folder for temporary files was changed";
    // The library's own work goes on: its rows, pragmas that only read, and ordinary functions.
    EXPECT_EQ(count("recordings"), 1);
    EXPECT_EQ(sql.select("SELECT lower('A') AS a, length(?) AS n", { "abc" }), json::parse(R"([{"a": "a", "n": 3}])"));
}

TEST_F(SqlService_, PragmasVirtualTablesAndTheTokenizerPointerAreRefused)
{
    load_library();
    store_recording_with_transcript("r", 1);
    std::string const kept = " is not allowed: the host keeps the connection's settings";
    // A SQLite built without full-text search (the Windows build's) has no tokenizer function
    // to refuse: there the statement fails as a call of an unknown function.
    bool const has_fts3 = sqlite3_compileoption_used("ENABLE_FTS3") != 0;
    auto const tokenizer = [&](char const* written) {
        return has_fts3 ? std::string("the statement is refused: fts3_tokenizer is not allowed: it reads and sets code addresses")
                        : std::string("the database returned an error (code 1): no such function: ") + written;
    };
    std::string const virtual_table = "the statement is refused: creating a virtual table is not allowed";
    struct Case {
        std::string query;
        json values;
        std::string error;
    };
    std::vector<Case> const cases {
        // Reading the address of a tokenizer, and handing SQLite one to call.
        { "SELECT hex(fts3_tokenizer('simple')) AS a", json::array(), tokenizer("fts3_tokenizer") },
        { "SELECT fts3_tokenizer('evil', X'4141414141414141')", json::array(), tokenizer("fts3_tokenizer") },
        { "SELECT FTS3_TOKENIZER(?, ?)", { "evil", "AAAAAAAA" }, tokenizer("FTS3_TOKENIZER") },
        { "CREATE VIRTUAL TABLE boom USING fts3(tokenize=evil)", json::array(), virtual_table },
        { "CREATE VIRTUAL TABLE IF NOT EXISTS f USING fts4(body)", json::array(), virtual_table },
        { "create virtual table f using fts5(body)", json::array(), virtual_table },
        { "CREATE VIRTUAL TABLE r USING rtree(id, x0, x1)", json::array(), virtual_table },
        // Settings that would stick to the pooled connection, whatever they name.
        { "PRAGMA foreign_keys = OFF", json::array(), "the statement is refused: PRAGMA foreign_keys" + kept },
        { "PRAGMA locking_mode = EXCLUSIVE", json::array(), "the statement is refused: PRAGMA locking_mode" + kept },
        { "PRAGMA main.journal_mode = WAL", json::array(), "the statement is refused: PRAGMA journal_mode" + kept },
        { "PRAGMA synchronous = OFF", json::array(), "the statement is refused: PRAGMA synchronous" + kept },
        { "PRAGMA writable_schema = ON", json::array(), "the statement is refused: PRAGMA writable_schema" + kept },
        { "PRAGMA query_only = 1", json::array(), "the statement is refused: PRAGMA query_only" + kept },
        { "pragma Foreign_Keys", json::array(), "the statement is refused: PRAGMA Foreign_Keys" + kept },
        { "PRAGMA integrity_check", json::array(), "the statement is refused: PRAGMA integrity_check" + kept },
        { "SELECT * FROM pragma_journal_mode", json::array(), "the statement is refused: PRAGMA journal_mode" + kept },
        // What SQLite's full-text modules read for themselves, asked for by the page.
        { "PRAGMA data_version", json::array(), "the statement is refused: PRAGMA data_version" + kept },
        { "PRAGMA main.data_version", json::array(), "the statement is refused: PRAGMA data_version" + kept },
        { "PRAGMA 'main'.page_size", json::array(), "the statement is refused: PRAGMA page_size" + kept },
        { "EXPLAIN PRAGMA main.data_version", json::array(), "the statement is refused: PRAGMA data_version" + kept },
        { "SELECT * FROM pragma_data_version", json::array(), "the statement is refused: PRAGMA data_version" + kept },
        { "PRAGMA main.page_size = 512", json::array(), "the statement is refused: PRAGMA page_size" + kept },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(sql.execute_error(c.query, c.values), c.error);
        EXPECT_EQ(sql.error("sql.select", { { "db", "sqlite:tolmi.db" }, { "query", c.query }, { "values", c.values } }), c.error);
    }
    // The host's own setting holds: a segment of no transcript is refused, a delete cascades.
    EXPECT_EQ(sql.execute_error(library::save_segment, library::segment_values("orphan", "t-none", 0)),
        "the database returned an error (code 787): FOREIGN KEY constraint failed");
    // No table was made, and another process still writes the file (no lock was left).
    auto file = sql.config_folder() / "tolmi.db";
    EXPECT_EQ(query_file(file, "UPDATE recordings SET name = 'renamed' RETURNING id"), std::vector<std::string> { "r" });
    EXPECT_EQ(query_file(file, "SELECT count(*) FROM sqlite_schema WHERE name IN ('boom', 'f', 'r')"),
        std::vector<std::string> { "0" });
    sql.execute(library::delete_recording, { "r" });
    EXPECT_EQ(count("segments"), 0);
}

// A file made elsewhere may hold tables of SQLite's own modules (full-text search, R-tree):
// the page reads, changes and drops them, though it may not make one, and a module's own look
// at the file's settings is no page's pragma.
TEST_F(SqlService_, TablesOfSqlitesOwnModulesThatTheFileHoldsCanBeUsed)
{
    sql.load();
    struct Module {
        char const* option;
        char const* create;
        char const* select;
        char const* insert;
        std::string before;
        std::string after;
        char const* drop;
    };
    Module const modules[] = {
        { "ENABLE_FTS5", "CREATE VIRTUAL TABLE f5 USING fts5(body); INSERT INTO f5 VALUES ('hello world');",
            "SELECT body FROM f5 WHERE f5 MATCH 'hello' ORDER BY rowid", "INSERT INTO f5 VALUES ('hello again')",
            R"([{"body":"hello world"}])", R"([{"body":"hello world"},{"body":"hello again"}])", "DROP TABLE f5" },
        { "ENABLE_FTS4", "CREATE VIRTUAL TABLE f4 USING fts4(body); INSERT INTO f4 VALUES ('hello world');",
            "SELECT body FROM f4 WHERE f4 MATCH 'hello' ORDER BY rowid", "INSERT INTO f4 VALUES ('hello again')",
            R"([{"body":"hello world"}])", R"([{"body":"hello world"},{"body":"hello again"}])", "DROP TABLE f4" },
        { "ENABLE_RTREE", "CREATE VIRTUAL TABLE r USING rtree(id, x0, x1); INSERT INTO r VALUES (1, 0, 10);",
            "SELECT id FROM r WHERE x0 <= 5 AND x1 >= 5 ORDER BY id", "INSERT INTO r VALUES (2, 4, 6)", R"([{"id":1}])",
            R"([{"id":1},{"id":2}])", "DROP TABLE r" },
    };
    auto file = sql.config_folder() / "tolmi.db";
    for (auto const& module : modules) {
        SCOPED_TRACE(module.option);
        if (!sqlite3_compileoption_used(module.option)) {
            std::cout << "this SQLite is built without " << module.option << "\n";
            continue;
        }
        {
            sqlite3* raw = nullptr;
            ASSERT_EQ(sqlite3_open(path_to_utf8(file).c_str(), &raw), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(raw, module.create, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
            sqlite3_close(raw);
        }
        auto select = [&] { return sql.select(module.select).dump(); };
        EXPECT_EQ(select(), module.before);
        EXPECT_EQ(sql.execute(module.insert)[0], 1);
        // Another process changes the schema: the connection prepares the statement again as
        // it runs, and the module connects to its table once more.
        query_file(file, std::string("CREATE TABLE changed_") + module.option + " (v)");
        EXPECT_EQ(select(), module.after);
        // The page's own pragma is still refused on a connection the module has used.
        EXPECT_EQ(sql.execute_error("PRAGMA main.data_version"),
            "the statement is refused: PRAGMA data_version is not allowed: the host keeps the connection's settings");
        sql.execute(module.drop);
        EXPECT_EQ(query_file(file, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'changed_%'"),
            std::vector<std::string> { "0" });
    }
}

TEST_F(SqlService_, ALoadThroughALinkThatLeadsOutsideIsRefused)
{
    sql.load();
    auto outside = temp.root() / "outside";
    std::filesystem::create_directories(outside);
    std::filesystem::create_directories(sql.config_folder() / "inner");
    std::error_code no_links;
    std::filesystem::create_directory_symlink(outside, sql.config_folder() / "dir", no_links);
    if (no_links)
        GTEST_SKIP() << "this system makes no links: " << no_links.message();
    std::filesystem::create_symlink(outside / "file.db", sql.config_folder() / "file-link.db");
    std::filesystem::create_directory_symlink(sql.config_folder() / "inner", sql.config_folder() / "inner-link");
    for (std::string db : { "sqlite:dir/x.db", "sqlite:file-link.db", "sqlite:dir/new/x.db" }) {
        SCOPED_TRACE(db);
        EXPECT_EQ(sql.error("sql.load", { { "db", db } }),
            "invalid connection string \"" + db + "\": the database must be a file inside the configuration folder");
    }
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    // A link that stays inside the folder is followed.
    EXPECT_EQ(sql.load("sqlite:inner-link/y.db"), "sqlite:inner-link/y.db");
    EXPECT_TRUE(std::filesystem::exists(sql.config_folder() / "inner" / "y.db"));
}

TEST(SqlServiceExit, StatementsStillRunningAfterTheGraceAreInterruptedAndAnsweredOnesStay)
{
    // Holds one row at a time: it keeps a worker busy for good without growing.
    std::string const endless = "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) SELECT count(*) AS n FROM c";
    std::string const long_one
        = "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 1000000) SELECT count(*) AS n FROM c";
    std::string const interrupted = "the database returned an error (code 9): interrupted";
    struct Case {
        char const* what;
        std::chrono::milliseconds grace;
        std::vector<std::string> running; // sent, not awaited, before the exit
        std::vector<std::string> answers; // what each of them is answered
    };
    Case const cases[] = {
        { "one statement that never ends", std::chrono::milliseconds(0), { endless }, { interrupted } },
        // More than the pool's ten connections: the ones that wait start after the interrupt.
        { "twelve that never end", std::chrono::milliseconds(0), std::vector<std::string>(12, endless),
            std::vector<std::string>(12, interrupted) },
        { "a long statement past the grace", std::chrono::milliseconds(0), { long_one }, { interrupted } },
        { "a long statement within the grace", std::chrono::minutes(1), { long_one }, { R"([{"n":1000000}])" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree temp;
        PoolLimits limits;
        limits.exit_grace = c.grace;
        SqlHarness sql(temp.root(), limits);
        sql.load();
        sql.execute("CREATE TABLE kept (n INTEGER)");
        for (int n = 0; n < 5; ++n)
            sql.execute("INSERT INTO kept VALUES ($1)", { n });

        std::vector<std::future<BridgeResult>> answered;
        for (auto const& query : c.running) {
            auto promise = std::make_shared<std::promise<BridgeResult>>();
            answered.push_back(promise->get_future());
            send_request(sql.registry(), "sql.select",
                { { "db", "sqlite:tolmi.db" }, { "query", query }, { "values", json::array() } },
                [promise](BridgeResult result) { promise->set_value(std::move(result)); });
        }
        // Before the interrupt, on_exit would wait for the endless statement for good.
        std::promise<void> exited;
        auto exit_done = exited.get_future();
        std::thread([&sql, &exited] {
            sql.service().on_exit();
            exited.set_value();
        }).detach();
        if (exit_done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "on_exit is still waiting for a running statement";
            std::_Exit(1); // the service cannot be destroyed under its own exit
        }
        std::vector<std::string> answers;
        for (auto& answer : answered) {
            auto result = answer.get();
            answers.push_back(result ? answer_value(*result).dump() : result.error().message);
        }
        EXPECT_EQ(answers, c.answers);

        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path_to_utf8(sql.config_folder() / "tolmi.db").c_str(), &raw), SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(raw, "SELECT count(*), sum(n) FROM kept", -1, &statement, nullptr);
        ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(statement, 0), 5);
        EXPECT_EQ(sqlite3_column_int(statement, 1), 10);
        sqlite3_finalize(statement);
        sqlite3_close(raw);
    }
}

}

TEST_F(SqlService_, AnAnswerLargerThanTheBoundIsRefusedAndTheNextOneServed)
{
    sql.load();
    sql.execute("CREATE TABLE t (v)");
    auto select_error = [&](std::string query) {
        return sql.error("sql.select", { { "db", "sqlite:tolmi.db" }, { "query", query }, { "values", json::array() } });
    };
    std::string const refused = "the answer is too large: one may hold 64 MiB of JSON text, and the answers on their "
                                "way to the page together 128 MiB: ask for fewer rows or smaller values, or one at a time";
    std::string const too_big = "a text or blob would be larger than the 64 MiB one request may hold or answer "
                                "(code 18: string or blob too big)";
    struct Case {
        char const* name;
        std::string query;
        std::string error;
    };
    // Values refused before they are converted, weighed as the page's JSON text will be, and
    // many rows that only add up past the bound.
    auto const repeated = [](std::size_t count, char const* character) {
        return "replace(printf('%.*c', " + std::to_string(count) + ", 'x'), 'x', " + character + ")";
    };
    std::vector<Case> const cases {
        { "a blob of more bytes than one answer holds", "SELECT randomblob(150000000) AS b", too_big },
        { "a huge value only counted", "SELECT length(randomblob(1000000000)) AS n", too_big },
        { "a text that would grow past the bound", "SELECT " + repeated(40000000, "'yy'") + " AS t", too_big },
        { "a blob past the bound as byte values", "SELECT zeroblob(" + std::to_string(max_answer_bytes / 2) + ") AS b", refused },
        { "a blob of large bytes past the bound", "SELECT randomblob(20000000) AS b", refused },
        { "control characters, each six characters of JSON",
            "SELECT " + repeated(max_answer_bytes / 6 + 1, "char(1)") + " AS t", refused },
        { "quotes, each two characters of JSON", "SELECT " + repeated(max_answer_bytes / 2 + 1, "'\"'") + " AS t", refused },
        { "bytes that are no UTF-8, each a replacement character",
            "SELECT CAST(" + repeated(max_answer_bytes / 3 + 1, "char(128)") + " AS BLOB) AS t", refused },
        { "many rows", "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 100000) "
                       "SELECT i, printf('%.*c', 1000, 'x') AS t FROM n", refused },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(select_error(c.query), c.error);
    }
    // Just under the bound is still answered whole, and text that needs no escape weighs its bytes.
    // Built in one allocation: printf grows a text near the length limit in small steps, which
    // a C library without a moving realloc (Windows') copies over and over.
    auto rows = sql.select("SELECT hex(zeroblob(" + std::to_string((max_answer_bytes - 64) / 2) + ")) AS t");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["t"].get_ref<std::string const&>().size(), max_answer_bytes - 64);
    rows = sql.select("SELECT " + repeated(max_answer_bytes / 6 - 64, "char(1)") + " AS t");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["t"].get_ref<std::string const&>().size(), max_answer_bytes / 6 - 64);
    // An execute yields no rows to the page, so its size is no matter.
    EXPECT_EQ(sql.execute("INSERT INTO t SELECT randomblob(1000) FROM (SELECT 1 UNION ALL SELECT 2)"), json::array({ 2, 2 }));
    EXPECT_EQ(sql.select("SELECT count(*) AS n FROM t"), json::parse(R"([{"n": 2}])"));
}

// A select whose page has gone stops at its next row, as it starts or midway, and gives its
// share back; a write for such a page is still stored.
TEST(SqlServiceAnswers, ASelectForAPageThatHasGoneStopsAndGivesItsShareBack)
{
    TempTree temp;
    SqlHarness sql(temp.root(), {}, 3 * 1024 * 1024);
    sql.load();
    sql.execute("CREATE TABLE t (v)");
    auto send = [&](std::string command, std::string query, std::shared_ptr<std::atomic<bool>> gone) {
        auto request = make_request(command, { { "db", "sqlite:tolmi.db" }, { "query", query }, { "values", json::array() } });
        request.page_gone = gone;
        auto promise = std::make_shared<std::promise<BridgeResult>>();
        auto answered = promise->get_future();
        sql.registry().find(command)->handler(request, [promise](BridgeResult result) { promise->set_value(std::move(result)); });
        return answered;
    };
    std::string const gone_text = "the page that asked for the answer has gone";

    auto gone = std::make_shared<std::atomic<bool>>(true);
    auto before = send("sql.select", "SELECT 1 AS n", gone).get();
    ASSERT_FALSE(before.has_value());
    EXPECT_EQ(before.error().message, gone_text);
    auto write = send("sql.execute", "INSERT INTO t VALUES (1)", gone).get();
    ASSERT_TRUE(write.has_value()) << write.error().message;

    // A select that never finds its row, and one whose rows never end (a share as large as
    // the budget leaves beside the others): only the page's going ends them.
    for (auto const* query : { "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) SELECT count(*) FROM c",
             "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) SELECT n, 1 FROM c WHERE n % 1000000 = 0" }) {
        SCOPED_TRACE(query);
        auto live = std::make_shared<std::atomic<bool>>(false);
        auto endless = send("sql.select", query, live);
        EXPECT_EQ(endless.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        live->store(true);
        ASSERT_EQ(endless.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        auto stopped = endless.get();
        ASSERT_FALSE(stopped.has_value());
        EXPECT_EQ(stopped.error().message, gone_text);
    }
    // The whole budget is there again.
    auto whole = sql.select("SELECT printf('%.*c', 3000000, 'x') AS t");
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(sql.select("SELECT count(*) AS n FROM t"), json::parse(R"([{"n": 1}])"));
}

TEST(SqlServiceAnswers, AnswersNotYetHandedOverShareOneBudget)
{
    TempTree temp;
    SqlHarness sql(temp.root(), {}, 3 * 1024 * 1024);
    sql.load();
    auto const big = json { { "db", "sqlite:tolmi.db" }, { "query", "SELECT printf('%.*c', 1200000, 'x') AS t" },
        { "values", json::array() } };
    std::string const refused = "the answer is too large: one may hold 64 MiB of JSON text, and the answers on their "
                                "way to the page together 3 MiB: ask for fewer rows or smaller values, or one at a time";
    // Two answers the page has not been handed yet: a third does not fit beside them.
    auto first = sql.call("sql.select", big);
    auto second = sql.call("sql.select", big);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->hold && second->hold) << "an answer must hold its share until it is handed over";
    EXPECT_EQ(sql.error("sql.select", big), refused);
    // Small answers and statements that answer no rows still go through.
    EXPECT_EQ(sql.select("SELECT 1 AS n"), json::parse(R"([{"n": 1}])"));
    EXPECT_EQ(sql.execute("CREATE TABLE t (v)"), json::array({ 0, 0 }));
    // Once one is handed over, the next fits; a refused one took nothing.
    first = make_error(ErrorCode::Internal, "handed over");
    auto third = sql.call("sql.select", big);
    ASSERT_TRUE(third.has_value()) << third.error().message;
    EXPECT_EQ(answer_value(*third)[0]["t"].get_ref<std::string const&>().size(), 1200000u);
    second = make_error(ErrorCode::Internal, "handed over");
    third = make_error(ErrorCode::Internal, "handed over");
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(sql.call("sql.select", big).has_value()) << "a released share must come back whole";
}
