#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/Error.h"
#include "bridge/JsonText.h"
#include "services/sql/AnswerBudget.h"
#include "services/sql/StatementGate.h"

struct sqlite3;

namespace tolmi {

// "5 s", "100 ms": how long a wait lasted, for error texts.
std::string describe_wait(std::chrono::milliseconds wait);

// The most one answer may hold, as JSON text. The library's largest answer (every transcript's
// text at once) is about 60 KB per hour recorded, so this is over a thousand hours.
inline constexpr std::size_t max_answer_bytes = 64 * 1024 * 1024;
// The most all answers on their way to the page may hold together: two of the largest. An
// answer is its text alone until it is handed over; then WebKit makes its own copies of the one
// being handed over (its string, the serialized reply, the message), and JavaScriptCore keeps
// its string until it next collects. So the host grows by at most about four times this while
// it answers, however many answers are asked for at once.
inline constexpr std::size_t max_answers_in_flight = 2 * max_answer_bytes;

// What to do with the rows a statement yields.
enum class StatementKind {
    Execute, // run to completion, answer [rows changed, last insert row id]
    Select,  // answer the rows as a list of objects
};

// How long a connection's statements may wait, and what ends their waits early.
struct ConnectionWaits {
    // For a lock on the file that another process holds.
    std::chrono::milliseconds busy_timeout { std::chrono::seconds(5) };
    // For the statement's turn among the process's connections to the file (see StatementGate):
    // how long one statement that holds the file can keep another one waiting (a read that
    // waits behind a waiting write, up to twice that).
    std::chrono::milliseconds turn_timeout { std::chrono::seconds(5) };
    // While true, every statement that runs stops within a few thousand steps and fails as
    // interrupted, also one that starts after it became true. When given, it must outlive the
    // connection.
    std::atomic<bool> const* interrupted { nullptr };
};

// Where a select's answer goes, and what may stop it.
struct AnswerSink {
    // The rows' JSON text is written here, and `run` answers null; without it `run`
    // answers the rows as a value.
    JsonText* rows { nullptr };
    // Each row takes its size from the share (when given) before it is written.
    AnswerBudget::Share* share { nullptr };
    // Once true, the select stops at its next row and fails: nobody waits for its answer.
    std::atomic<bool> const* abandoned { nullptr };
};

// One SQLite connection with foreign keys enforced. Not shareable: it belongs to the worker
// thread of one pool slot, which alone opens, uses and closes it.
class SqliteConnection {
public:
    // Opens (creating when missing) the file with foreign keys on and `waits`; nothing else
    // about the database is changed. Opening reads the file in its turn, like a statement.
    // The connection reaches this one file alone: attaching and detaching, VACUUM (INTO) and
    // extensions are refused, and so are every pragma the page sends (the connection's
    // settings are the host's), virtual tables and fts3_tokenizer, each with an error that
    // names it.
    static Result<SqliteConnection> open(std::filesystem::path const& file, ConnectionWaits waits);

    // Prepares exactly one statement, binds `values` ("$n", "?n", bare "?"), runs it in its
    // turn on the file (see StatementGate) and converts the answer by the type of each stored
    // value. The statement fails as too large once one answer would pass `max_answer_bytes`
    // or the share cannot grow; nothing beyond the row that would pass it is ever written.
    Result<nlohmann::ordered_json> run(std::string_view query, nlohmann::json const& values, StatementKind kind,
        AnswerSink sink = {});

    // What the authorizer saw while the last statement was prepared or run: what it refused,
    // and what the statement reaches. Kept apart from the connection so that its address
    // survives a move.
    struct Refusal {
        std::string what;
        bool running { false };
        bool reads_table { false };   // a statement that reads no table holds no lock on the file
        bool reads_unnamed { false }; // it reads a table or a common table expression
        bool begins { false };        // BEGIN, which may take the file's write lock
        std::string setting_read;     // a setting read that SQLite's own modules make, see authorize
        bool other_than_pragma { false };
    };
    // What the progress handler asks: the pool's interrupt, and the running select's page.
    struct Stops {
        std::atomic<bool> const* interrupted { nullptr };
        std::atomic<bool> const* abandoned { nullptr };
    };

private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };
    SqliteConnection(sqlite3* db, ConnectionWaits waits, std::shared_ptr<StatementGate> gate)
        : m_refusal(std::make_unique<Refusal>())
        , m_stops(std::make_unique<Stops>())
        , m_db(db)
        , m_waits(waits)
        , m_gate(std::move(gate))
    {
    }
    Error error_from(int code) const;
    // The statement's turn on the file: none for one that reads no table and writes nothing.
    Result<StatementGate::Turn> take_turn(bool writes, bool reads) const;

    // Declared before the handle, so that they outlive it.
    std::unique_ptr<Refusal> m_refusal;
    std::unique_ptr<Stops> m_stops;
    std::unique_ptr<sqlite3, Closer> m_db;
    ConnectionWaits m_waits;
    std::shared_ptr<StatementGate> m_gate; // shared by every connection of the process to the file
};

}
