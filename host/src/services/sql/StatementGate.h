#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tolmi {

// Takes turns on one database file among the process's connections to it: statements that
// only read run side by side, a statement that writes runs alone, and a writer that waits goes
// ahead of every reader that comes after it. On a rollback journal a writer must wait for
// the readers that hold the file; left to SQLite's busy wait, a stream of readers can keep it
// out until its wait runs out, and another writer can take the lock first. Taking turns here
// means SQLite's own locks are never contended inside the process, so a write fails only when
// another process holds the file, or when one statement held it for longer than a turn may
// be waited for.
//
// Threads: any; `for_file` hands every caller in the process the same gate for one file.
class StatementGate {
public:
    // The gate of the file at `file`: every name that leads to the same file (another spelling,
    // a link, another case where the file system ignores it) gets the same gate. A file that
    // cannot be looked at (not made yet) is known by its name alone.
    static std::shared_ptr<StatementGate> for_file(std::filesystem::path const& file);

    // A turn, held until the object goes; one made empty holds none.
    class Turn {
    public:
        Turn() = default;
        Turn(Turn&& other) noexcept
            : m_gate(std::exchange(other.m_gate, nullptr))
            , m_writes(other.m_writes)
        {
        }
        Turn& operator=(Turn&&) = delete;
        ~Turn()
        {
            if (m_gate)
                m_gate->leave(m_writes);
        }

    private:
        friend class StatementGate;
        Turn(StatementGate* gate, bool writes)
            : m_gate(gate)
            , m_writes(writes)
        {
        }
        StatementGate* m_gate { nullptr };
        bool m_writes { false };
    };

    // Waits for the turn: a writer until no one else holds one, a reader until no writer holds
    // or waits for one. A writer gives up after `patience`, a reader too, or after twice that
    // when a writer waited ahead of it: a writer that waits for a long statement keeps the
    // readers out only until it gives up (or has its turn and writes), and they go on then.
    // Nothing but time ends a wait: the application's exit interrupts the statements that
    // hold the turns instead, and the short ones that waited then run.
    std::optional<Turn> enter(bool writes, std::chrono::milliseconds patience);
    // Writers waiting for their turn now.
    std::size_t writers_waiting();

private:
    void leave(bool writes);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_readers { 0 };
    std::size_t m_writers_waiting { 0 };
    bool m_writing { false };
};

}
