#include "services/sql/SqliteConnection.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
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

// A text as a JSON string without its quotes, as `escaped_size` weighs it.
void write_escaped(JsonText& out, unsigned char const* text, std::size_t size)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::size_t plain_from = 0;
    auto flush = [&](std::size_t to) {
        out.append({ reinterpret_cast<char const*>(text) + plain_from, to - plain_from });
    };
    for (std::size_t i = 0; i < size;) {
        unsigned char byte = text[i];
        if (byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\') {
            ++i;
            continue;
        }
        if (byte >= 0x80) {
            std::size_t bad = 1;
            auto length = utf8_sequence({ reinterpret_cast<char const*>(text), size }, i, bad);
            if (length > 0) {
                i += length;
                continue;
            }
            flush(i);
            out.append("\xEF\xBF\xBD");
            plain_from = ++i;
            continue;
        }
        flush(i);
        switch (byte) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default: {
            char escape[] = { '\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xf] };
            out.append({ escape, sizeof escape });
        }
        }
        plain_from = ++i;
    }
    flush(size);
}

// A number as the answer writes it: a whole number in its digits; a float in the fewest
// digits that read back as the same value, with ".0" when it has no fraction (so that it stays
// a float to a reader that tells them apart), and null for the infinities JSON cannot carry.
struct NumberText {
    char digits[32];
    std::size_t size { 0 };

    std::string_view view() const { return { digits, size }; }
};

NumberText integer_text(std::int64_t value)
{
    NumberText number;
    number.size = static_cast<std::size_t>(std::to_chars(number.digits, number.digits + sizeof number.digits, value).ptr - number.digits);
    return number;
}

NumberText float_text(double value)
{
    NumberText number;
    if (!std::isfinite(value)) {
        std::memcpy(number.digits, "null", 4);
        number.size = 4;
        return number;
    }
    auto* end = std::to_chars(number.digits, number.digits + sizeof number.digits - 2, value).ptr;
    if (std::find_if(number.digits, end, [](char c) { return c == '.' || c == 'e'; }) == end) {
        *end++ = '.';
        *end++ = '0';
    }
    number.size = static_cast<std::size_t>(end - number.digits);
    return number;
}

// What a stored value adds to the answer's JSON text, to the byte, known before the value is
// written, so a value too big for the answer is never written at all. A number's digits are
// made here and kept in `number` for the writing.
std::size_t answer_weight(sqlite3_stmt* statement, int column, NumberText& number)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        number = integer_text(sqlite3_column_int64(statement, column));
        return number.size;
    case SQLITE_FLOAT:
        number = float_text(sqlite3_column_double(statement, column));
        return number.size;
    case SQLITE_TEXT: {
        auto const* text = sqlite3_column_text(statement, column);
        return escaped_size(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))) + 2;
    }
    case SQLITE_BLOB: {
        auto const* bytes = static_cast<unsigned char const*>(sqlite3_column_blob(statement, column));
        auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
        std::size_t weight = size == 0 ? 2 : 1 + size;
        for (std::size_t i = 0; i < size; ++i)
            weight += bytes[i] < 10 ? 1 : bytes[i] < 100 ? 2 : 3;
        return weight;
    }
    default:
        return 4;
    }
}

// Writes the stored value weighed by `answer_weight`: a text as a string, a blob as a list of
// its bytes, NULL as null.
void write_value(JsonText& out, sqlite3_stmt* statement, int column, NumberText const& number, std::size_t weight)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
        out.append(number.view());
        return;
    case SQLITE_TEXT: {
        auto const* text = sqlite3_column_text(statement, column);
        auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
        out.push_back('"');
        if (weight == size + 2)
            out.append({ reinterpret_cast<char const*>(text), size }); // nothing to escape
        else
            write_escaped(out, text, size);
        out.push_back('"');
        return;
    }
    case SQLITE_BLOB: {
        auto const* bytes = static_cast<unsigned char const*>(sqlite3_column_blob(statement, column));
        auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
        char* at = out.extend(weight);
        *at++ = '[';
        for (std::size_t i = 0; i < size; ++i) {
            if (i > 0)
                *at++ = ',';
            at = std::to_chars(at, at + 3, static_cast<unsigned>(bytes[i])).ptr;
        }
        *at = ']';
        out.commit(weight);
        return;
    }
    default:
        out.append("null");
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

constexpr int steps_between_checks = 1000;

int stop_requested(void* data)
{
    auto const& stops = *static_cast<SqliteConnection::Stops const*>(data);
    auto set = [](std::atomic<bool> const* flag) { return flag && flag->load(std::memory_order_relaxed); };
    return set(stops.interrupted) || set(stops.abandoned) ? 1 : 0;
}

Error page_gone()
{
    return Error { ErrorCode::FailedPrecondition, "the page that asked for the answer has gone" };
}

// The rows of a select as the JSON text of a list of objects, one member per distinct column
// name in the order the query gives them. Each row is weighed before it is written, so the
// answer never grows past what the budget granted; the share is taken ahead in steps, which
// keeps the shared counter out of the way of small rows. Answers SQLite's last code, or the
// error that stopped it.
Result<int> write_rows(sqlite3_stmt* statement, JsonText& out, AnswerSink const& sink)
{
    // A name that comes twice is one member: in the place of the first, with the value of the
    // last, as a JSON reader takes such an object.
    int columns = sqlite3_column_count(statement);
    struct Member {
        std::string_view name;
        std::string prefix; // {"name": or ,"name":
        int column;
    };
    std::vector<Member> members;
    for (int column = 0; column < columns; ++column) {
        std::string_view name = sqlite3_column_name(statement, column);
        auto same = std::ranges::find(members, name, &Member::name);
        if (same != members.end()) {
            same->column = column;
            continue;
        }
        JsonText text;
        text.push_back(members.empty() ? '{' : ',');
        text.push_back('"');
        write_escaped(text, reinterpret_cast<unsigned char const*>(name.data()), name.size());
        text.append("\":");
        members.push_back({ name, std::string(text.view()), column });
    }
    std::vector<NumberText> numbers(members.size());
    std::vector<std::size_t> weights(members.size());

    static constexpr std::size_t share_step = 64 * 1024;
    std::size_t granted = 0; // of the share, not yet written
    out.push_back('[');
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        if (sink.abandoned && sink.abandoned->load(std::memory_order_relaxed))
            return std::unexpected(page_gone());
        std::size_t row_size = members.empty() ? 3 : 2; // "{}" or "}", and the comma before
        for (std::size_t m = 0; m < members.size(); ++m) {
            weights[m] = answer_weight(statement, members[m].column, numbers[m]);
            row_size += members[m].prefix.size() + weights[m];
        }
        // The closing bracket is counted with the first row.
        if (out.size() + row_size > max_answer_bytes)
            return std::unexpected(answer_too_large(sink.share ? sink.share->budget_total() : max_answers_in_flight));
        if (sink.share && row_size > granted) {
            auto step = std::max(row_size - granted, share_step);
            if (!sink.share->grow(step)) {
                step = row_size - granted;
                if (!sink.share->grow(step))
                    return std::unexpected(answer_too_large(sink.share->budget_total()));
            }
            granted += step;
        }
        granted -= sink.share ? row_size : 0;
        out.reserve(out.size() + row_size);
        if (out.size() > 1)
            out.push_back(',');
        if (members.empty())
            out.push_back('{');
        for (std::size_t m = 0; m < members.size(); ++m) {
            out.append(members[m].prefix);
            write_value(out, statement, members[m].column, numbers[m], weights[m]);
        }
        out.push_back('}');
    }
    out.push_back(']');
    return rc;
}

bool only_space_or_comments(sqlite3* db, std::string_view tail)
{
    // Nearly every query ends where its statement does, or in a little white space; only
    // what is left after that needs SQLite's parser to tell comments from a statement.
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == ';'; };
    if (std::ranges::all_of(tail, is_space))
        return true;
    sqlite3_stmt* next = nullptr;
    int rc = sqlite3_prepare_v2(db, tail.data(), static_cast<int>(tail.size()), &next, nullptr);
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
    connection.m_stops->interrupted = waits.interrupted;
    if (waits.interrupted)
        sqlite3_progress_handler(raw, steps_between_checks, stop_requested, connection.m_stops.get());
    return connection;
}

Result<nlohmann::ordered_json> SqliteConnection::run(
    std::string_view query, nlohmann::json const& values, StatementKind kind, AnswerSink sink)
{
    // SQLite reads a query up to its first NUL; the rest would be dropped without a word.
    if (auto nul = query.find('\0'); nul != std::string_view::npos)
        return make_error(ErrorCode::InvalidArgument, "the query holds a NUL character at byte " + std::to_string(nul));
    if (sink.abandoned && sink.abandoned->load(std::memory_order_relaxed))
        return std::unexpected(page_gone());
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
    std::string_view rest(tail, static_cast<std::size_t>(query.data() + query.size() - tail));
    if (!only_space_or_comments(db, rest))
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
    m_refusal->running = true;
    if (kind != StatementKind::Select) {
        while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) { }
    } else {
        // A select whose page goes stops also between rows, however long it takes to find one.
        m_stops->abandoned = sink.abandoned;
        if (sink.abandoned && !m_stops->interrupted)
            sqlite3_progress_handler(db, steps_between_checks, stop_requested, m_stops.get());
        JsonText own;
        JsonText& rows = sink.rows ? *sink.rows : own;
        auto written = write_rows(statement.get(), rows, sink);
        m_stops->abandoned = nullptr;
        if (sink.abandoned && sink.abandoned->load(std::memory_order_relaxed))
            return std::unexpected(page_gone());
        if (!written)
            return std::unexpected(written.error());
        rc = *written;
        if (rc == SQLITE_DONE && !sink.rows)
            return nlohmann::ordered_json::parse(rows.view());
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
        return nullptr;
    // sqlite3_changes keeps the count of the last INSERT, UPDATE or DELETE, even after a
    // statement that changed nothing; only report it when this statement changed rows.
    auto changed = sqlite3_total_changes64(db) != changes_before ? sqlite3_changes64(db) : 0;
    return nlohmann::ordered_json::array({ changed, sqlite3_last_insert_rowid(db) });
}

}
