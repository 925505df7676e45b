#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/Error.h"
#include "services/sql/SqliteConnection.h"

namespace tolmi {

struct PoolLimits {
    std::size_t max_connections { 10 };
    std::chrono::milliseconds acquire_timeout { std::chrono::seconds(30) };
    std::chrono::milliseconds idle_timeout { std::chrono::minutes(10) };
    std::chrono::milliseconds max_lifetime { std::chrono::minutes(30) };
    std::chrono::milliseconds busy_timeout { std::chrono::seconds(5) };
    // How long a statement (or an opening) waits for its turn on the file behind the process's
    // other statements (see StatementGate) before it fails.
    std::chrono::milliseconds turn_timeout { std::chrono::seconds(5) };
    // How long the application's exit lets the statements still running finish before it
    // interrupts them: short, as the process must end soon after its window closed.
    std::chrono::milliseconds exit_grace { 250 };
};

// Work for one connection. `work` runs with the open connection on that connection's worker
// thread; `done` then gets its result on the same thread, after the connection is free again
// (so a caller who sends the next request from `done` finds it idle). When no connection could
// be opened, or none became free in time, `done` gets the error instead (on a worker or on the
// warden). `done` is called exactly once.
struct PoolJob {
    std::function<Result<nlohmann::ordered_json>(SqliteConnection&)> work;
    std::function<void(Result<nlohmann::ordered_json>)> done;
};

// A pool of up to `max_connections` connections to one file. Each connection lives on a worker
// thread of its own, opened on demand, renewed once older than `max_lifetime` and closed after
// `idle_timeout` without work. When every connection is busy a job waits, first come first
// served, up to `acquire_timeout`; a warden thread fails the jobs that waited too long. A
// worker whose job ended sleeps until the next one comes: staying awake for it in case it
// comes soon cost more processor time than it saved, in the page and on small machines.
//
// Threads: `submit`, `retire`, `interrupt`, `drained` and `worker_count` may be called from any
// thread; one mutex guards the slots and the queue, and no job or callback ever runs under it.
// `close`, `finish_by` (and the destructor) must not run on one of the pool's own threads.
class ConnectionPool {
public:
    ConnectionPool(std::filesystem::path file, std::string name, PoolLimits limits);
    ~ConnectionPool();
    ConnectionPool(ConnectionPool const&) = delete;
    ConnectionPool& operator=(ConnectionPool const&) = delete;

    // Never waits for the database; the job runs later on a worker thread.
    void submit(PoolJob job);
    // Stops keeping connections for later: every job accepted runs, then the workers end.
    void retire();
    // Retires and waits until every job accepted has run and every thread has ended. From
    // `interrupt_at` on, the pool is interrupted (see `interrupt`).
    void close(std::chrono::steady_clock::time_point interrupt_at = std::chrono::steady_clock::time_point::max());
    // Waits until the pool is drained or `until` has come; whether it is drained.
    bool finish_by(std::chrono::steady_clock::time_point until);
    // A statement still running is interrupted, and so is every one that runs longer than a
    // few thousand steps after it: each fails as interrupted. A short one still runs, also
    // one that waited for its turn on the file behind an interrupted one.
    void interrupt();
    // A retired pool whose workers have all ended and that holds no waiting job.
    bool drained() const;
    // Worker threads that hold or are opening a connection (not those closing or ended).
    std::size_t worker_count() const;

private:
    enum class SlotState {
        Working, // has a job, or is opening its connection for one
        Idle,
        Closing, // its thread is closing the connection and ending
        Ended,
    };
    struct Slot {
        SlotState state { SlotState::Working };
        std::optional<PoolJob> job;
        std::condition_variable wake;
        std::thread thread;
    };
    struct Waiter {
        PoolJob job;
        std::chrono::steady_clock::time_point deadline;
    };

    void work(Slot& slot);
    void watch();
    void join_ended_slots(std::unique_lock<std::mutex>&);
    std::size_t live_slots() const;

    std::filesystem::path m_file;
    std::string m_name;
    PoolLimits m_limits;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed; // the warden's wake-up: waiters, ended slots, closing
    std::list<std::unique_ptr<Slot>> m_slots;
    std::deque<Waiter> m_waiters;
    bool m_retired { false };
    bool m_closing { false };
    std::atomic<bool> m_interrupted { false }; // read by the connections' progress handlers
    std::thread m_warden;
};

}
