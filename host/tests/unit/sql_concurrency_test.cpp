#include <condition_variable>
#include <deque>
#include <fstream>
#include <iostream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <sqlite3.h>

#include "platform/PathRules.h"
#include "services/sql/StatementGate.h"
#include "sql_test_harness.h"

using namespace tolmi;
using namespace tolmi::testing;

namespace {

// The page's one script thread: replies are handed to it, and the next request of an
// operation is sent from it, the way awaited promises chain in the front end.
class PageLoop {
public:
    PageLoop()
        : m_thread([this] { run(); })
    {
    }
    ~PageLoop()
    {
        post({});
        m_thread.join();
    }
    void post(std::function<void()> task)
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
        m_wake.notify_one();
    }

private:
    void run()
    {
        while (true) {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return !m_tasks.empty(); });
            auto task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            if (!task)
                return;
            task();
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::thread m_thread;
};

struct Request {
    std::string command;
    json args;
};

// Runs several operations at once, each a chain of requests where every request waits for
// the answer of the one before. Collects every failure text.
class Operations {
public:
    Operations(CommandRegistry const& registry, PageLoop& page)
        : m_registry(registry)
        , m_page(page)
    {
    }

    void start(std::vector<Request> chain)
    {
        auto shared = std::make_shared<std::vector<Request>>(std::move(chain));
        {
            std::lock_guard lock(m_mutex);
            ++m_running;
        }
        m_page.post([this, shared] { step(shared, 0); });
    }

    // Waits for every operation; false when they did not all end in time.
    bool wait()
    {
        std::unique_lock lock(m_mutex);
        return m_done.wait_for(lock, std::chrono::minutes(2), [&] { return m_running == 0; });
    }
    std::vector<std::string> failures() const
    {
        std::lock_guard lock(m_mutex);
        return m_failures;
    }

private:
    void step(std::shared_ptr<std::vector<Request>> chain, std::size_t index)
    {
        if (index == chain->size()) {
            std::lock_guard lock(m_mutex);
            --m_running;
            m_done.notify_all();
            return;
        }
        auto const& request = (*chain)[index];
        send_request(m_registry, request.command, request.args, [this, chain, index](BridgeResult result) {
            std::string failure = result ? std::string() : result.error().message;
            m_page.post([this, chain, index, failure = std::move(failure)] {
                if (!failure.empty()) {
                    std::lock_guard lock(m_mutex);
                    m_failures.push_back((*chain)[index].args.dump() + ": " + failure);
                }
                step(chain, index + 1);
            });
        });
    }

    CommandRegistry const& m_registry;
    PageLoop& m_page;
    mutable std::mutex m_mutex;
    std::condition_variable m_done;
    int m_running { 0 };
    std::vector<std::string> m_failures;
};

Request statement(char const* command, std::string query, json values = json::array())
{
    return { command, { { "db", "sqlite:tolmi.db" }, { "query", std::move(query) }, { "values", std::move(values) } } };
}

void load_library(SqlHarness& sql)
{
    ASSERT_EQ(sql.load(), "sqlite:tolmi.db");
    for (auto const& schema : library_schema())
        sql.execute(schema);
}

long long count(SqlHarness& sql, std::string const& table)
{
    auto rows = sql.select("SELECT count(*) AS n FROM " + table);
    return rows.empty() ? -1 : rows[0]["n"].get<long long>();
}

TEST(SqlConcurrency, SixteenOverlappingLibraryOperationsLoseNoRowAndNeverFindTheDatabaseLocked)
{
    TempTree temp;
    SqlHarness sql(temp.root());
    load_library(sql);
    for (int i = 0; i < 16; ++i) {
        auto id = "old-" + std::to_string(i);
        sql.execute(library::save_recording, library::recording_values(id));
        sql.execute(library::save_transcription, library::transcription_values("t-" + id, id));
        sql.execute(library::save_segment, library::segment_values("s-" + id, "t-" + id, 0));
    }

    PageLoop page;
    Operations operations(sql.registry(), page);
    int const segments = 12;
    for (int i = 0; i < 16; ++i) {
        // What the provider sends for one finished recording, then for a removal and a reload,
        // so that writers, cascading deletes and readers all overlap.
        auto id = "new-" + std::to_string(i);
        std::vector<Request> chain {
            statement("sql.execute", library::save_recording, library::recording_values(id)),
            statement("sql.execute", library::save_transcription, library::transcription_values("t-" + id, id)),
        };
        for (int s = 0; s < segments; ++s)
            chain.push_back(statement("sql.execute", library::save_segment,
                library::segment_values("s-" + id + "-" + std::to_string(s), "t-" + id, s)));
        chain.push_back(statement("sql.select", library::get_recordings));
        chain.push_back(statement("sql.select", library::get_recording, { "old-" + std::to_string(i) }));
        chain.push_back(statement("sql.execute", library::delete_recording, { "old-" + std::to_string(i) }));
        chain.push_back(statement("sql.select", library::get_all_transcriptions));
        chain.push_back(statement("sql.select", library::get_segments, { "t-" + id }));
        operations.start(std::move(chain));
    }
    ASSERT_TRUE(operations.wait()) << "the operations did not end";
    EXPECT_EQ(operations.failures(), std::vector<std::string>());

    EXPECT_EQ(count(sql, "recordings"), 16);
    EXPECT_EQ(count(sql, "transcriptions"), 16);
    EXPECT_EQ(count(sql, "segments"), 16 * segments);
    EXPECT_EQ(sql.select("SELECT count(*) AS n FROM recordings WHERE id LIKE 'old-%'"), json::parse(R"([{"n": 0}])"));
    EXPECT_EQ(query_file(sql.config_folder() / "tolmi.db", "PRAGMA integrity_check"), std::vector<std::string> { "ok" });
}

TEST(SqlConcurrency, OverlappingLoadsAtPageStartEachAnswerAndLoseNoStatement)
{
    // At page start the provider and a screen each open the database and run the schema before
    // the first open has answered; every later open replaces the pool the others are using.
    TempTree temp;
    SqlHarness sql(temp.root());
    PageLoop page;
    Operations operations(sql.registry(), page);
    for (int i = 0; i < 6; ++i) {
        std::vector<Request> chain { { "sql.load", { { "db", "sqlite:tolmi.db" } } } };
        for (auto const& schema : library_schema())
            chain.push_back(statement("sql.execute", schema));
        for (int n = 0; n < 5; ++n) {
            auto id = std::to_string(i) + "-" + std::to_string(n);
            chain.push_back(statement("sql.execute", library::save_recording, library::recording_values(id)));
            chain.push_back({ "sql.load", { { "db", "sqlite:tolmi.db" } } });
        }
        operations.start(std::move(chain));
    }
    ASSERT_TRUE(operations.wait()) << "the operations did not end";
    EXPECT_EQ(operations.failures(), std::vector<std::string>());
    EXPECT_EQ(count(sql, "recordings"), 30);
}

// A burst of reads with writes among them, all sent at once as a busy page would: every
// write is stored and every read answered. The busy wait is short, so a write that had to
// wait for SQLite's lock behind the readers (or a reader behind a writer) would fail.
TEST(SqlConcurrency, WritesAmongAThousandReadsInFlightAreAllStored)
{
    TempTree temp;
    PoolLimits limits;
    limits.busy_timeout = std::chrono::milliseconds(100);
    SqlHarness sql(temp.root(), limits);
    load_library(sql);
    sql.execute("INSERT INTO recordings (id, name) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                "WHERE i < 2000) SELECT 'bulk-' || i, 'Recording ' || i FROM n");

    std::mutex mutex;
    std::condition_variable all_answered;
    int pending = 0;
    std::vector<std::string> failures;
    auto send = [&](char const* command, std::string query, json values) {
        {
            std::lock_guard lock(mutex);
            ++pending;
        }
        send_request(sql.registry(), command,
            { { "db", "sqlite:tolmi.db" }, { "query", std::move(query) }, { "values", std::move(values) } },
            [&, command](BridgeResult result) {
                std::lock_guard lock(mutex);
                if (!result)
                    failures.push_back(std::string(command) + ": " + result.error().message);
                if (--pending == 0)
                    all_answered.notify_all();
            });
    };
    for (int write = 0; write < 100; ++write) {
        // Each read walks every row inside SQLite, holding the file's shared lock as long as the
        // app's list does, but answers one number: a thousand full lists would measure the
        // building of their answers, not the turns.
        for (int read = 0; read < 10; ++read)
            send("sql.select", "SELECT sum(length(name) + length(id)) AS n FROM recordings", json::array());
        send("sql.execute", library::save_recording, library::recording_values("new-" + std::to_string(write)));
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(all_answered.wait_for(lock, std::chrono::seconds(120), [&] { return pending == 0; })) << pending << " unanswered";
    lock.unlock();
    EXPECT_EQ(failures, std::vector<std::string>());
    EXPECT_EQ(sql.select("SELECT count(*) AS n FROM recordings WHERE id LIKE 'new-%'"), json::parse(R"([{"n": 100}])"));
}

// Sends a request without waiting for it, as a page that does not await its promise.
std::future<BridgeResult> send_async(SqlHarness& sql, char const* command, std::string db, std::string query,
    json values = json::array())
{
    auto promise = std::make_shared<std::promise<BridgeResult>>();
    auto answered = promise->get_future();
    send_request(sql.registry(), command, { { "db", std::move(db) }, { "query", std::move(query) }, { "values", std::move(values) } },
        [promise](BridgeResult result) { promise->set_value(std::move(result)); });
    return answered;
}

std::string answer_text(std::future<BridgeResult>& answer)
{
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        return "no answer within 60 s";
    auto result = answer.get();
    return result ? answer_value(*result).dump() : result.error().message;
}

// Whether a statement of the process holds its turn on the file now.
bool turn_held(std::filesystem::path const& file)
{
    return !StatementGate::for_file(file)->enter(true, std::chrono::milliseconds(0)).has_value();
}

// A read that never ends: the page's own (it reads no table, so it holds no lock on the file),
// and one that holds the file's shared lock all the while.
std::string const endless_read = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";
std::string const endless_read_of_the_file
    = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c WHERE x > (SELECT count(*) FROM t)";

// Behind a statement that never ends, an insert and twelve reads are answered: at once when it
// holds no lock, and when it holds the file the insert is refused once its turn's wait is
// over, with a text that names the wait, and the reads that waited behind it go on.
TEST(SqlConcurrency, BehindAReadThatNeverEndsNoRequestWaitsPastTheBound)
{
    struct Case {
        char const* name;
        std::string const& endless;
        bool holds_turn;
        std::string insert_answer;
    };
    Case const cases[] = {
        { "a read of no table", endless_read, false, "[1,2]" },
        { "a read that holds the file", endless_read_of_the_file, true,
            "timed out waiting for its turn on the database: another statement has held the file for longer than 300 ms" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree temp;
        PoolLimits limits;
        limits.turn_timeout = std::chrono::milliseconds(300);
        SqlHarness sql(temp.root(), limits);
        sql.load();
        sql.execute("CREATE TABLE t (v)");
        sql.execute("INSERT INTO t VALUES (0)");

        auto endless = send_async(sql, "sql.execute", "sqlite:tolmi.db", c.endless);
        if (c.holds_turn) {
            while (!turn_held(sql.config_folder() / "tolmi.db"))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        auto insert = send_async(sql, "sql.execute", "sqlite:tolmi.db", "INSERT INTO t VALUES (1)");
        std::vector<std::future<BridgeResult>> reads;
        for (int i = 0; i < 6; ++i) {
            reads.push_back(send_async(sql, "sql.select", "sqlite:tolmi.db", "SELECT 1 AS one"));
            reads.push_back(send_async(sql, "sql.select", "sqlite:tolmi.db", "SELECT count(*) > 0 AS one FROM t"));
        }
        EXPECT_EQ(answer_text(insert), c.insert_answer);
        for (auto& read : reads)
            EXPECT_EQ(answer_text(read), R"([{"one":1}])");
        sql.service().on_exit();
        EXPECT_EQ(answer_text(endless), "the database returned an error (code 9): interrupted");
    }
}

StatementGate::Turn enter(StatementGate& gate, bool writes)
{
    auto turn = gate.enter(writes, std::chrono::minutes(1));
    EXPECT_TRUE(turn.has_value()) << "no turn within a minute";
    return turn ? std::move(*turn) : StatementGate::Turn();
}

// The turns on one file: readers side by side, a writer alone, and a writer that waits goes
// ahead of the readers that come after it, so a stream of reads cannot keep it out.
TEST(StatementGate, AWaitingWriterGoesAheadOfLaterReaders)
{
    TempTree temp;
    auto gate = StatementGate::for_file(temp.root() / "a.db");

    std::mutex mutex;
    std::vector<std::string> order;
    auto note = [&](std::string what) {
        std::lock_guard lock(mutex);
        order.push_back(std::move(what));
    };
    std::optional<StatementGate::Turn> first_reader(enter(*gate, false));
    {
        auto second_reader = enter(*gate, false); // readers share the file
    }
    std::thread writer([&] {
        auto turn = enter(*gate, true);
        note("writer");
    });
    while (gate->writers_waiting() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread late_reader([&] {
        auto turn = enter(*gate, false);
        note("late reader");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(order, std::vector<std::string>()) << "nobody may pass a reader that holds its turn";
    first_reader.reset();
    writer.join();
    late_reader.join();
    EXPECT_EQ(order, (std::vector<std::string> { "writer", "late reader" }));
}

// Whoever holds the file for long, every wait for it ends at its deadline, and the turn is
// free again the moment the holder lets go.
TEST(StatementGate, EveryWaitEndsAtItsDeadlineAndTheTurnIsFreeOnceLetGo)
{
    using std::chrono::milliseconds;
    struct Case {
        char const* name;
        bool held_writes;
        bool asks_writes;
    };
    Case const cases[] = {
        { "a writer behind a reader", false, true },
        { "a reader behind a writer", true, false },
        { "a writer behind a writer", true, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree temp;
        auto gate = StatementGate::for_file(temp.root() / "a.db");
        std::optional<StatementGate::Turn> held(enter(*gate, c.held_writes));
        EXPECT_FALSE(gate->enter(c.asks_writes, milliseconds(50)).has_value());
        EXPECT_EQ(gate->writers_waiting(), 0u) << "a writer that gave up still counts as waiting";
        held.reset();
        EXPECT_TRUE(gate->enter(c.asks_writes, milliseconds(0)).has_value());
    }
}

TEST(StatementGate, TheReadersBehindAWriterThatGivesUpGoIn)
{
    TempTree temp;
    auto gate = StatementGate::for_file(temp.root() / "a.db");
    auto long_reader = enter(*gate, false);
    std::thread writer([&] {
        EXPECT_FALSE(gate->enter(true, std::chrono::milliseconds(200)).has_value());
    });
    while (gate->writers_waiting() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Waits behind the writer as long as it, then shares the file with the long reader.
    EXPECT_TRUE(gate->enter(false, std::chrono::milliseconds(200)).has_value());
    writer.join();
}

// Names that lead to one file share its gate, however they are written.
TEST(StatementGate, EveryNameOfOneFileHasTheSameGate)
{
    TempTree temp;
    auto const file = temp.root() / "a.db";
    std::ofstream(file) << "";
    std::ofstream(temp.root() / "b.db") << "";
    std::filesystem::create_directories(temp.root() / "inner");
    auto gate = StatementGate::for_file(file);
    EXPECT_EQ(StatementGate::for_file(temp.root() / "." / "a.db"), gate);
    EXPECT_EQ(StatementGate::for_file(temp.root() / "inner" / ".." / "a.db"), gate);
    EXPECT_NE(StatementGate::for_file(temp.root() / "b.db"), gate);
    std::error_code no_link;
    std::filesystem::create_hard_link(file, temp.root() / "hard.db", no_link);
    if (!no_link) {
        EXPECT_EQ(StatementGate::for_file(temp.root() / "hard.db"), gate) << "a hard link";
    }
    std::filesystem::create_directory_symlink(temp.root(), temp.root() / "inner" / "up", no_link);
    if (!no_link) {
        EXPECT_EQ(StatementGate::for_file(temp.root() / "inner" / "up" / "a.db"), gate) << "through a folder link";
    }
}

// Another process holding the file's exclusive lock, as a second copy of the program could.
class ExclusiveLock {
public:
    explicit ExclusiveLock(std::filesystem::path const& file)
    {
        sqlite3_open(path_to_utf8(file).c_str(), &m_db);
        m_held = sqlite3_exec(m_db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~ExclusiveLock()
    {
        release();
        sqlite3_close(m_db);
    }
    bool held() const { return m_held; }
    void release()
    {
        if (m_held)
            sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        m_held = false;
    }

private:
    sqlite3* m_db { nullptr };
    bool m_held { false };
};

// Another statement of the process writes for long: it holds its turn and the file's lock.
// An insert meanwhile waits for its turn, and the same whether a connection was open already
// or one has to be opened for it (opening reads the file too): it is stored when the writer
// ends in time, and refused with the wait's own text when not, never "database is locked".
TEST(SqlConcurrency, AnInsertBehindALongWriteWaitsItsTurnWhetherOrNotAConnectionIsOpen)
{
    using std::chrono::milliseconds;
    struct Case {
        char const* name;
        bool connection_open;
        bool ends_in_time;
    };
    Case const cases[] = {
        { "a connection is open", true, true },
        { "a connection is opened for it", false, true },
        { "a connection is open, the write lasts too long", true, false },
        { "a connection is opened for it, the write lasts too long", false, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree temp;
        PoolLimits limits;
        limits.busy_timeout = milliseconds(100);
        limits.turn_timeout = milliseconds(1500);
        // The one connection that loaded the database ends at once, or stays for the insert.
        limits.idle_timeout = c.connection_open ? std::chrono::hours(1) : milliseconds(0);
        SqlHarness sql(temp.root(), limits);
        sql.load();
        sql.execute("CREATE TABLE t (v)");
        std::this_thread::sleep_for(milliseconds(100));

        auto file = sql.config_folder() / "tolmi.db";
        auto gate = StatementGate::for_file(file);
        std::optional<StatementGate::Turn> long_write(enter(*gate, true));
        std::optional<ExclusiveLock> lock(file);
        ASSERT_TRUE(lock->held());
        auto insert = send_async(sql, "sql.execute", "sqlite:tolmi.db", "INSERT INTO t VALUES (1)");
        if (c.ends_in_time) {
            EXPECT_EQ(insert.wait_for(milliseconds(300)), std::future_status::timeout);
            lock.reset();
            long_write.reset();
            EXPECT_EQ(answer_text(insert), "[1,1]");
        } else {
            EXPECT_EQ(answer_text(insert),
                "timed out waiting for its turn on the database: another statement has held the file for longer than 1500 ms");
            lock.reset();
            long_write.reset();
        }
        // The file is free again the moment the writer has ended.
        EXPECT_EQ(sql.execute("INSERT INTO t VALUES (2)")[0], 1);
    }
}

// Two strings that name one file give two pools that share the file's turns. A read on one
// holds the file for good and an insert on the other waits for it, longer than the exit's
// grace: closing the application interrupts the read, the insert then has its turn, and
// what was committed stays.
TEST(SqlConcurrency, OnExitEndsWhenTwoPoolsOfOneFileWaitForEachOther)
{
    for (std::string second : { "sqlite:./a.db", "sqlite:hard.db" }) {
        SCOPED_TRACE(second);
        TempTree temp;
        PoolLimits limits;
        limits.busy_timeout = std::chrono::milliseconds(100);
        limits.turn_timeout = std::chrono::hours(1); // only the read's end ends the insert's wait
        auto sql = std::make_unique<SqlHarness>(temp.root(), limits);
        sql->load("sqlite:a.db");
        sql->execute("CREATE TABLE t (v)", json::array(), "sqlite:a.db");
        sql->execute("INSERT INTO t VALUES ('kept')", json::array(), "sqlite:a.db");
        auto file = sql->config_folder() / "a.db";
        if (second == "sqlite:hard.db") {
            std::error_code no_link;
            std::filesystem::create_hard_link(file, sql->config_folder() / "hard.db", no_link);
            if (no_link) {
                std::cout << "no hard links here: " << no_link.message() << "\n";
                continue;
            }
        }
        sql->load(second);

        auto endless = send_async(*sql, "sql.select", second, endless_read_of_the_file);
        while (!turn_held(file))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto insert = send_async(*sql, "sql.execute", "sqlite:a.db", "INSERT INTO t VALUES ('stored')");
        auto gate = StatementGate::for_file(file);
        while (gate->writers_waiting() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));

        std::promise<void> exited;
        auto exit_done = exited.get_future();
        std::thread([&sql, &exited] {
            sql->service().on_exit();
            exited.set_value();
        }).detach();
        if (exit_done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "on_exit is still waiting";
            std::_Exit(1); // the service cannot be destroyed under its own exit
        }
        EXPECT_EQ(answer_text(endless), "the database returned an error (code 9): interrupted");
        EXPECT_EQ(answer_text(insert), "[1,2]");
        sql.reset();
        EXPECT_EQ(query_file(file, "SELECT group_concat(v) FROM t"), std::vector<std::string> { "kept,stored" });
    }
}

TEST(SqlConcurrency, ALockedDatabaseAndABusyPoolEachFailWithTheirOwnText)
{
    TempTree temp;
    PoolLimits limits;
    limits.max_connections = 1;
    limits.acquire_timeout = std::chrono::milliseconds(200);
    limits.busy_timeout = std::chrono::milliseconds(1500);
    SqlHarness sql(temp.root(), limits);
    sql.load();
    sql.execute("CREATE TABLE t (v)");

    ExclusiveLock lock(sql.config_folder() / "tolmi.db");
    ASSERT_TRUE(lock.held());
    auto first = std::async(std::launch::async, [&] {
        return sql.call("sql.execute", { { "db", "sqlite:tolmi.db" }, { "query", "INSERT INTO t VALUES (1)" }, { "values", json::array() } });
    });
    // The first request has the pool's one connection, waiting on the lock; this one waits for
    // the connection. Give the first one time to be taken off the queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto second = sql.call("sql.select", { { "db", "sqlite:tolmi.db" }, { "query", "SELECT 1" }, { "values", json::array() } });
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message, "timed out after 200 ms waiting for a free connection to \"sqlite:tolmi.db\"");
    auto answered = first.get();
    ASSERT_FALSE(answered.has_value());
    EXPECT_EQ(answered.error().message, "the database is locked: gave up after waiting 1500 ms (code 5: database is locked)");

    lock.release();
    EXPECT_EQ(sql.execute("INSERT INTO t VALUES (2)"), json::array({ 1, 1 }));
    EXPECT_EQ(sql.select("SELECT v FROM t"), json::parse(R"([{"v": 2}])"));
}

// The statement handlers run on the thread that dispatches the page's requests, the window's
// own: they must hand the statement on and return, never wait for the database.
TEST(SqlConcurrency, StatementHandlersReturnAtOnceWhileTheDatabaseIsLocked)
{
    TempTree temp;
    PoolLimits limits;
    limits.max_connections = 1; // the second statement also waits for the first one's connection
    SqlHarness sql(temp.root(), limits);
    sql.load();
    sql.execute("CREATE TABLE t (v)");

    ExclusiveLock lock(sql.config_folder() / "tolmi.db");
    ASSERT_TRUE(lock.held());
    // A handler that waited would only return once the lock is gone: it goes after 3 s at the
    // latest, so that such a fault fails the checks below instead of hanging the test.
    std::mutex mutex;
    std::condition_variable checked_cv;
    bool checked = false;
    std::thread releaser([&] {
        std::unique_lock guard(mutex);
        checked_cv.wait_for(guard, std::chrono::seconds(3), [&] { return checked; });
        lock.release();
    });

    std::promise<BridgeResult> inserted;
    std::promise<BridgeResult> selected;
    send_request(sql.registry(), "sql.execute",
        { { "db", "sqlite:tolmi.db" }, { "query", "INSERT INTO t VALUES ($1)" }, { "values", { "kept" } } },
        [&](BridgeResult result) { inserted.set_value(std::move(result)); });
    send_request(sql.registry(), "sql.select",
        { { "db", "sqlite:tolmi.db" }, { "query", "SELECT v FROM t" }, { "values", json::array() } },
        [&](BridgeResult result) { selected.set_value(std::move(result)); });
    auto insert_answer = inserted.get_future();
    auto select_answer = selected.get_future();
    EXPECT_EQ(insert_answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(select_answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    {
        std::lock_guard guard(mutex);
        checked = true;
    }
    checked_cv.notify_one();
    releaser.join();

    auto insert_result = insert_answer.get();
    ASSERT_TRUE(insert_result.has_value()) << insert_result.error().message;
    EXPECT_EQ(json(answer_value(*insert_result)), json::array({ 1, 1 }));
    auto select_result = select_answer.get();
    ASSERT_TRUE(select_result.has_value()) << select_result.error().message;
    EXPECT_EQ(json(answer_value(*select_result)), json::parse(R"([{"v": "kept"}])"));
}

TEST(SqlConcurrency, ConnectionsAreRenewedWhenOldAndClosedWhenIdle)
{
    // A TEMP table lives as long as its connection, so it shows whether a request met the
    // connection of the request before it. One connection per pool makes that connection
    // the only candidate.
    struct Case {
        char const* name;
        std::chrono::milliseconds lifetime;
        std::chrono::milliseconds idle;
        std::chrono::milliseconds pause;
        bool same_connection;
    };
    using std::chrono::milliseconds;
    std::vector<Case> const cases {
        { "kept", milliseconds(3'600'000), milliseconds(3'600'000), milliseconds(0), true },
        { "renewed once old", milliseconds(0), milliseconds(3'600'000), milliseconds(0), false },
        { "closed when idle", milliseconds(3'600'000), milliseconds(20), milliseconds(300), false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree temp;
        PoolLimits limits;
        limits.max_connections = 1;
        limits.max_lifetime = c.lifetime;
        limits.idle_timeout = c.idle;
        SqlHarness sql(temp.root(), limits);
        sql.load();
        sql.execute("CREATE TEMP TABLE mine (v)");
        std::this_thread::sleep_for(c.pause);
        auto seen = sql.call("sql.select", { { "db", "sqlite:tolmi.db" }, { "query", "SELECT count(*) AS n FROM mine" }, { "values", json::array() } });
        EXPECT_EQ(seen.has_value(), c.same_connection) << (seen ? answer_value(*seen).dump() : seen.error().message);
    }
}

}

TEST(SqlConcurrency, AStatementSentRightAfterTheLastOneOrAfterAPauseIsAnswered)
{
    // One connection: a statement whose hand-over to the sleeping worker was missed would wait
    // for the hour-long idle timeout instead of running.
    struct Case {
        char const* name;
        std::chrono::milliseconds pause;
    };
    using std::chrono::milliseconds;
    std::vector<Case> const cases {
        { "at once", milliseconds(0) },
        { "a little later", milliseconds(2) },
        { "after a pause", milliseconds(200) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree temp;
        PoolLimits limits;
        limits.max_connections = 1;
        limits.idle_timeout = std::chrono::hours(1);
        SqlHarness sql(temp.root(), limits);
        sql.load();
        sql.execute("CREATE TEMP TABLE mine (v)");
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(c.pause);
            EXPECT_EQ(sql.execute("INSERT INTO mine VALUES ($1)", json::array({ i })), json::array({ 1, i + 1 }));
        }
        EXPECT_EQ(sql.select("SELECT count(*) AS n FROM mine"), json::parse(R"([{"n": 3}])"));
    }
}
