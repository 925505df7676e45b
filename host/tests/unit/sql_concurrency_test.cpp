#include <condition_variable>
#include <deque>
#include <functional>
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

// The turns on one file: readers side by side, a writer alone, and a writer that waits goes
// ahead of the readers that come after it, so a stream of reads cannot keep it out.
TEST(StatementGate, AWaitingWriterGoesAheadOfLaterReaders)
{
    TempTree temp;
    auto gate = StatementGate::for_file(temp.root() / "a.db");
    EXPECT_EQ(StatementGate::for_file(temp.root() / "." / "a.db"), gate) << "one gate for one file";
    EXPECT_NE(StatementGate::for_file(temp.root() / "b.db"), gate);

    std::mutex mutex;
    std::vector<std::string> order;
    auto note = [&](std::string what) {
        std::lock_guard lock(mutex);
        order.push_back(std::move(what));
    };
    std::optional<StatementGate::Turn> first_reader(gate->enter(false));
    {
        auto second_reader = gate->enter(false); // readers share the file
    }
    std::thread writer([&] {
        auto turn = gate->enter(true);
        note("writer");
    });
    while (gate->writers_waiting() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread late_reader([&] {
        auto turn = gate->enter(false);
        note("late reader");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(order, std::vector<std::string>()) << "nobody may pass a reader that holds its turn";
    first_reader.reset();
    writer.join();
    late_reader.join();
    EXPECT_EQ(order, (std::vector<std::string> { "writer", "late reader" }));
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
