#include "services/sql/SqliteConnection.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "base/PercentDecode.h"

namespace tolmi {

namespace {

struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

bool is_busy(int code)
{
    auto primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

Error database_error(sqlite3* db, int code, std::chrono::milliseconds busy_timeout)
{
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    if ((code & 0xff) == SQLITE_TOOBIG)
        return Error { ErrorCode::FailedPrecondition,
            "a text or blob would be larger than the " + std::to_string(max_answer_bytes / (1024 * 1024))
                + " MiB one request may hold or answer (code " + std::to_string(code) + ": " + message + ")" };
    if (is_busy(code))
        return Error { ErrorCode::Unavailable,
            "the database is locked: gave up after waiting " + describe_wait(busy_timeout) + " (code "
                + std::to_string(code) + ": " + message + ")" };
    return Error { ErrorCode::Internal,
        "the database returned an error (code " + std::to_string(code) + "): " + message };
}

// Which value of the list a parameter takes, counted from 1. SQLite numbers a bare "?" one
// past the highest number so far, which is "the next value in turn"; the unnamed slots it
// leaves below a "?n" are never referenced, so binding them is harmless.
Result<std::size_t> value_number(sqlite3_stmt* statement, int index)
{
    char const* name = sqlite3_bind_parameter_name(statement, index);
    if (!name)
        return static_cast<std::size_t>(index);
    std::string_view text(name);
    std::size_t number = 0;
    if (text.size() >= 2 && (text.front() == '$' || text.front() == '?')) {
        auto digits = text.substr(1);
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        if (ec == std::errc {} && end == digits.data() + digits.size() && number >= 1)
            return number;
    }
    return make_error(ErrorCode::InvalidArgument,
        "unsupported parameter form \"" + std::string(text) + "\": use $1, ?1 or ? (numbers count from 1)");
}

Result<void> bind_value(sqlite3_stmt* statement, int index, nlohmann::json const& value, std::size_t number)
{
    int rc = SQLITE_OK;
    if (value.is_null()) {
        rc = sqlite3_bind_null(statement, index);
    } else if (value.is_string()) {
        auto const& text = value.get_ref<std::string const&>();
        rc = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (value.is_number()) {
        // Every number is a 64-bit float, whole or not; the column's affinity decides what is stored.
        rc = sqlite3_bind_double(statement, index, value.get<double>());
    } else {
        return make_error(ErrorCode::InvalidArgument,
            "value " + std::to_string(number) + " cannot be bound: only text, numbers and null are supported, not "
                + std::string(value.type_name()));
    }
    if (rc != SQLITE_OK)
        return std::unexpected(database_error(sqlite3_db_handle(statement), rc, {}));
    return {};
}

Result<void> bind_values(sqlite3_stmt* statement, nlohmann::json const& values)
{
    int count = sqlite3_bind_parameter_count(statement);
    std::vector<std::size_t> numbers;
    numbers.reserve(static_cast<std::size_t>(count));
    std::size_t needed = 0;
    for (int index = 1; index <= count; ++index) {
        auto number = value_number(statement, index);
        if (!number)
            return std::unexpected(number.error());
        numbers.push_back(*number);
        needed = std::max(needed, *number);
    }
    if (needed > values.size())
        return make_error(ErrorCode::InvalidArgument,
            "the statement needs " + std::to_string(needed) + " values, " + std::to_string(values.size())
                + " were given");
    for (int index = 1; index <= count; ++index) {
        auto number = numbers[static_cast<std::size_t>(index - 1)];
        if (auto bound = bind_value(statement, index, values[number - 1], number); !bound)
            return bound;
    }
    return {};
}

nlohmann::ordered_json column_value(sqlite3_stmt* statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return static_cast<std::int64_t>(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(statement, column);
    case SQLITE_TEXT: {
        auto const* text = reinterpret_cast<char const*>(sqlite3_column_text(statement, column));
        return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    }
    case SQLITE_BLOB: {
        auto const* bytes = static_cast<std::uint8_t const*>(sqlite3_column_blob(statement, column));
        auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
        auto list = nlohmann::ordered_json::array();
        for (std::size_t i = 0; i < size; ++i)
            list.push_back(bytes[i]);
        return list;
    }
    default:
        return nullptr;
    }
}

bool equals_ignoring_case(char const* a, std::string_view b)
{
    return a && sqlite3_strnicmp(a, b.data(), static_cast<int>(b.size())) == 0 && a[b.size()] == '\0';
}

std::string settings_kept(char const* pragma)
{
    return "PRAGMA " + std::string(pragma ? pragma : "") + " is not allowed: the host keeps the connection's settings";
}

// The library's statements touch its own tables alone. Whatever would reach another file
// (attach one, copy the database into one, point temporary files somewhere, load code) is
// denied while SQLite prepares the statement, or, for the database VACUUM attaches itself,
// while it runs; the reason is kept for the error text. On the way it notes what the statement
// reaches, for its turn on the file.
int authorize(void* data, int action, char const* first, char const* second, char const* database, char const*)
{
    auto& refusal = *static_cast<SqliteConnection::Refusal*>(data);
    auto deny = [&](std::string what) {
        if (refusal.what.empty())
            refusal.what = std::move(what);
        return SQLITE_DENY;
    };
    if (action != SQLITE_PRAGMA)
        refusal.other_than_pragma = true;
    switch (action) {
    case SQLITE_READ:
        // The database is named for a column read; a read without a column (count(*)) names
        // none, and may be of a common table expression as well as of a table.
        if (!database)
            refusal.reads_unnamed = true;
        else if (!equals_ignoring_case(database, "temp"))
            refusal.reads_table = true;
        return SQLITE_OK;
    case SQLITE_TRANSACTION:
        if (equals_ignoring_case(first, "BEGIN"))
            refusal.begins = true;
        return SQLITE_OK;
    case SQLITE_ATTACH:
        // Only VACUUM attaches while a statement runs: a transient database for a plain one,
        // the target file for VACUUM INTO.
        if (refusal.running)
            return deny(first && *first ? "writing the database to another file (VACUUM INTO) is not allowed"
                                        : "VACUUM is not allowed: it attaches a transient database");
        return deny("attaching a database (ATTACH) is not allowed");
    case SQLITE_DETACH:
        return deny("detaching a database (DETACH) is not allowed");
    case SQLITE_PRAGMA:
        // The host sets what a connection needs before the page reaches it. A page's setting
        // would stick to the pooled connection for every later statement (foreign keys off,
        // an exclusive lock that shuts the other connections out), and some name files.
        if (equals_ignoring_case(first, "temp_store_directory") || equals_ignoring_case(first, "data_store_directory"))
            return deny("PRAGMA " + std::string(first) + " is not allowed: it names a file or folder");
        // SQLite's full-text modules read one value of the file for a statement on one of their
        // tables, as it is prepared or as it runs: FTS5 the data version, FTS3 and FTS4 the page
        // size, each naming the database. Those are the arguments of the page's own "PRAGMA
        // main.data_version" too, so what tells them apart is the statement: only one the page
        // sent as a pragma is made of pragmas alone, which the run refuses once it is prepared.
        // Either value is a number that changes nothing (a pragma function that names the
        // database reads it as well); every other pragma, and every setting, stays refused.
        if (!second && database
            && (equals_ignoring_case(first, "data_version") || equals_ignoring_case(first, "page_size"))) {
            if (refusal.setting_read.empty())
                refusal.setting_read = first;
            return SQLITE_OK;
        }
        return deny(settings_kept(first));
    case SQLITE_CREATE_VTABLE:
        // A virtual table runs a module's code on the page's arguments (a tokenizer named by
        // its address, for one); the library keeps its data in plain tables.
        return deny("creating a virtual table is not allowed");
    case SQLITE_FUNCTION:
        if (equals_ignoring_case(second, "load_extension"))
            return deny("loading an extension is not allowed");
        if (equals_ignoring_case(second, "fts3_tokenizer"))
            return deny("fts3_tokenizer is not allowed: it reads and sets code addresses");
        return SQLITE_OK;
    default:
        return SQLITE_OK;
    }
}

// The bytes of `text` once written as a JSON string, quotes left out: an escape for quotes,
// backslashes and control characters (six for those without a short form), and three for
// every byte that is no part of valid UTF-8, which the answer carries as U+FFFD.
std::size_t escaped_size(unsigned char const* text, std::size_t size)
{
    std::size_t escaped = 0;
    for (std::size_t i = 0; i < size;) {
        unsigned char byte = text[i];
        if (byte < 0x80) {
            bool short_escape = byte == '"' || byte == '\\' || byte == '\b' || byte == '\f' || byte == '\n'
                || byte == '\r' || byte == '\t';
            if (short_escape)
                escaped += 2;
            else
                escaped += byte < 0x20 ? 6 : 1;
            ++i;
            continue;
        }
        std::size_t bad = 1;
        auto length = utf8_sequence({ reinterpret_cast<char const*>(text), size }, i, bad);
        escaped += length > 0 ? length : 3;
        i += length > 0 ? length : 1;
    }
    return escaped;
}

std::size_t decimal_length(std::int64_t value)
{
    std::size_t count = value < 0 ? 2 : 1;
    for (auto magnitude = value < 0 ? -(value / 10) : value / 10; magnitude > 0; magnitude /= 10)
        ++count;
    return count;
}

// What a stored value adds to the answer's JSON text, at most: its digits, a text as escaped,
// a blob as one number and a comma for each byte. Known before the value is converted, so a
// value too big for the answer is never turned into JSON at all.
std::size_t answer_weight(sqlite3_stmt* statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return decimal_length(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
        return 24; // "-1.2345678901234567e-308"
    case SQLITE_TEXT: {
        auto const* text = sqlite3_column_text(statement, column);
        return escaped_size(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))) + 2;
    }
    case SQLITE_BLOB: {
        auto const* bytes = static_cast<unsigned char const*>(sqlite3_column_blob(statement, column));
        auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
        std::size_t weight = 2;
        for (std::size_t i = 0; i < size; ++i)
            weight += bytes[i] < 10 ? 2 : bytes[i] < 100 ? 3 : 4;
        return weight;
    }
    default:
        return 4;
    }
}

Error answer_too_large(std::size_t in_flight)
{
    return Error { ErrorCode::FailedPrecondition,
        "the answer is too large: one may hold " + std::to_string(max_answer_bytes / (1024 * 1024))
            + " MiB of JSON text, and the answers on their way to the page together "
            + std::to_string(in_flight / (1024 * 1024))
            + " MiB: ask for fewer rows or smaller values, or one at a time" };
}

// Whether a statement's program opens the main database, as its EXPLAIN listing shows: asked
// only when the authorizer could not tell. A listing that cannot be read counts as a yes.
bool opens_main_database(sqlite3* db, std::string_view query)
{
    std::string listing_query = "EXPLAIN " + std::string(query);
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, listing_query.c_str(), static_cast<int>(listing_query.size()), &raw, nullptr);
    Statement listing(raw);
    if (rc != SQLITE_OK || !listing)
        return true;
    // The columns: addr, opcode, p1 (the database: 0 is main), p2, ...
    while ((rc = sqlite3_step(listing.get())) == SQLITE_ROW) {
        if (equals_ignoring_case(reinterpret_cast<char const*>(sqlite3_column_text(listing.get(), 1)), "Transaction")
            && sqlite3_column_int(listing.get(), 2) == 0)
            return true;
    }
    return rc != SQLITE_DONE;
}

bool only_space_or_comments(sqlite3* db, char const* tail)
{
    sqlite3_stmt* next = nullptr;
    int rc = sqlite3_prepare_v2(db, tail, -1, &next, nullptr);
    sqlite3_finalize(next);
    return rc == SQLITE_OK && next == nullptr;
}

}

std::string describe_wait(std::chrono::milliseconds wait)
{
    if (wait.count() % 1000 == 0)
        return std::to_string(wait.count() / 1000) + " s";
    return std::to_string(wait.count()) + " ms";
}

Error SqliteConnection::error_from(int code) const
{
    if (!m_refusal->what.empty())
        return Error { ErrorCode::PermissionDenied, "the statement is refused: " + m_refusal->what };
    return database_error(m_db.get(), code, m_waits.busy_timeout);
}

Result<StatementGate::Turn> SqliteConnection::take_turn(bool writes, bool reads) const
{
    if (!writes && !reads)
        return StatementGate::Turn();
    if (auto turn = m_gate->enter(writes, m_waits.turn_timeout))
        return std::move(*turn);
    return make_error(ErrorCode::Unavailable,
        "timed out waiting for its turn on the database: another statement has held the file for longer than "
            + describe_wait(m_waits.turn_timeout));
}

void SqliteConnection::Closer::operator()(sqlite3* db) const
{
    sqlite3_close_v2(db);
}

Result<SqliteConnection> SqliteConnection::open(std::filesystem::path const& file, ConnectionWaits waits)
{
    sqlite3* raw = nullptr;
    // SQLite takes UTF-8 file names on every platform; path::string() would be the ANSI code
    // page on Windows.
    auto name = file.u8string();
    int rc = sqlite3_open_v2(reinterpret_cast<char const*>(name.c_str()), &raw,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_NOFOLLOW, nullptr);
    // SQLite hands back a handle even when opening fails; it must be closed all the same. Once
    // open, the file exists, and its gate is known by the file itself.
    SqliteConnection connection(raw, waits, rc == SQLITE_OK ? StatementGate::for_file(file) : nullptr);
    if (rc != SQLITE_OK)
        return std::unexpected(connection.error_from(rc));
    sqlite3_busy_timeout(raw, static_cast<int>(waits.busy_timeout.count()));
    // Each with SQLite's own switch, so that one that is missed still holds: no database
    // may be attached at all, no extension loaded, and the authorizer says which was tried.
    sqlite3_limit(raw, SQLITE_LIMIT_ATTACHED, 0);
    // No value may grow past what one answer can carry: a statement that would build a larger
    // one fails at once instead of taking the memory first.
    sqlite3_limit(raw, SQLITE_LIMIT_LENGTH, static_cast<int>(max_answer_bytes));
    sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
    // No statement may change the file's structure behind SQLite's back (writable_schema,
    // writes to shadow tables and the like).
    sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    // Reading the schema makes a file that is not a database fail here, at open, and spares
    // the first statement's prepare, which runs before its turn, from reading it. The host's
    // own setting goes before the authorizer, which refuses every pragma of the page.
    {
        auto turn = connection.take_turn(false, true);
        if (!turn)
            return std::unexpected(turn.error());
        rc = sqlite3_exec(raw, "PRAGMA foreign_keys = ON; SELECT 1 FROM sqlite_schema LIMIT 0;", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK)
        return std::unexpected(connection.error_from(rc));
    sqlite3_set_authorizer(raw, authorize, connection.m_refusal.get());
    // Not sqlite3_interrupt: that is forgotten when no statement is active, so a statement that
    // starts just after it would run on. The handler is asked again every so many steps.
    if (waits.interrupted) {
        static constexpr int steps_between_checks = 1000;
        sqlite3_progress_handler(raw, steps_between_checks,
            [](void* flag) { return static_cast<std::atomic<bool> const*>(flag)->load(std::memory_order_relaxed) ? 1 : 0; },
            const_cast<std::atomic<bool>*>(waits.interrupted));
    }
    return connection;
}

Result<nlohmann::ordered_json> SqliteConnection::run(
    std::string_view query, nlohmann::json const& values, StatementKind kind, AnswerBudget::Share* share)
{
    // SQLite reads a query up to its first NUL; the rest would be dropped without a word.
    if (auto nul = query.find('\0'); nul != std::string_view::npos)
        return make_error(ErrorCode::InvalidArgument, "the query holds a NUL character at byte " + std::to_string(nul));
    sqlite3* db = m_db.get();
    *m_refusal = {};
    sqlite3_stmt* raw = nullptr;
    char const* tail = nullptr;
    int rc = sqlite3_prepare_v3(db, query.data(), static_cast<int>(query.size()), 0, &raw, &tail);
    Statement statement(raw);
    if (rc != SQLITE_OK)
        return std::unexpected(error_from(rc));
    if (!statement)
        return make_error(ErrorCode::InvalidArgument, "the query holds no statement");
    // prepare reads only the first statement; a second one would be dropped without a word.
    std::string rest(tail, static_cast<std::size_t>(query.data() + query.size() - tail));
    if (!only_space_or_comments(db, rest.c_str()))
        return make_error(ErrorCode::InvalidArgument, "the query holds more than one statement; send one per request");
    // A pragma the page sent, read by the statement alone (see authorize).
    if (!m_refusal->setting_read.empty() && !m_refusal->other_than_pragma) {
        m_refusal->what = settings_kept(m_refusal->setting_read.c_str());
        return std::unexpected(error_from(SQLITE_AUTH));
    }
    if (auto bound = bind_values(statement.get(), values); !bound)
        return std::unexpected(bound.error());

    // For the rest of the run: a reader holds the file's shared lock while it steps.
    bool writes = !sqlite3_stmt_readonly(statement.get()) || m_refusal->begins;
    bool reads = m_refusal->reads_table
        || (m_refusal->reads_unnamed && !sqlite3_stmt_isexplain(statement.get()) && opens_main_database(db, query));
    auto turn = take_turn(writes, reads);
    if (!turn)
        return std::unexpected(turn.error());
    auto changes_before = sqlite3_total_changes64(db);
    // Rows keep their columns in the order the query gives them, as the page reads them.
    auto rows = nlohmann::ordered_json::array();
    int columns = sqlite3_column_count(statement.get());
    // The names are the same on every row: read once, and when no two are alike each row's
    // members go straight into place, without a search for a member of the same name.
    std::vector<std::string> names;
    if (kind == StatementKind::Select) {
        names.reserve(static_cast<std::size_t>(columns));
        for (int column = 0; column < columns; ++column)
            names.emplace_back(sqlite3_column_name(statement.get(), column));
    }
    bool distinct_names = std::ranges::all_of(names, [&](std::string const& name) { return std::ranges::count(names, name) == 1; });
    // Each member's name as written: quoted, escaped, with its colon and comma.
    std::vector<std::size_t> name_sizes;
    for (auto const& name : names)
        name_sizes.push_back(escaped_size(reinterpret_cast<unsigned char const*>(name.data()), name.size()) + 4);
    m_refusal->running = true;
    std::size_t answer_size = 2;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        if (kind != StatementKind::Select)
            continue;
        std::size_t row_size = 3; // {},
        for (int column = 0; column < columns; ++column)
            row_size += name_sizes[static_cast<std::size_t>(column)] + answer_weight(statement.get(), column);
        answer_size += row_size;
        if (answer_size > max_answer_bytes || (share && !share->grow(row_size)))
            return std::unexpected(answer_too_large(share ? share->budget_total() : max_answers_in_flight));
        nlohmann::ordered_json row(nlohmann::ordered_json::value_t::object);
        auto& members = row.get_ref<nlohmann::ordered_json::object_t&>();
        members.reserve(names.size());
        for (int column = 0; column < columns; ++column) {
            auto const& name = names[static_cast<std::size_t>(column)];
            if (distinct_names)
                members.emplace_back(name, column_value(statement.get(), column));
            else
                row[name] = column_value(statement.get(), column);
        }
        rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE)
        return std::unexpected(error_from(rc));
    statement.reset();

    // A request is one statement committed on its own; a transaction left open would hold
    // its locks across requests on a pooled connection and block every other writer.
    if (!sqlite3_get_autocommit(db)) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return make_error(ErrorCode::InvalidArgument,
            "a transaction cannot span requests: each statement is committed on its own (rolled back)");
    }
    if (kind == StatementKind::Select)
        return rows;
    // sqlite3_changes keeps the count of the last INSERT, UPDATE or DELETE, even after a
    // statement that changed nothing; only report it when this statement changed rows.
    auto changed = sqlite3_total_changes64(db) != changes_before ? sqlite3_changes64(db) : 0;
    return nlohmann::ordered_json::array({ changed, sqlite3_last_insert_rowid(db) });
}

}
