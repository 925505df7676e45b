#include "services/sql/ConnectionPool.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

namespace tolmi {

namespace {

// A job's callbacks answer the page; one that throws must not take the worker thread down.
template<typename Call>
void guarded(Call&& call)
{
    try {
        call();
    } catch (std::exception const& e) {
        std::fprintf(stderr, "tolmi: a database job failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "tolmi: a database job failed\n");
    }
}

}

ConnectionPool::ConnectionPool(std::filesystem::path file, std::string name, PoolLimits limits)
    : m_file(std::move(file))
    , m_name(std::move(name))
    , m_limits(limits)
{
    m_warden = std::thread([this] { watch(); });
}

ConnectionPool::~ConnectionPool()
{
    close();
}

std::size_t ConnectionPool::live_slots() const
{
    std::size_t live = 0;
    for (auto const& slot : m_slots)
        live += slot->state == SlotState::Working || slot->state == SlotState::Idle;
    return live;
}

void ConnectionPool::submit(PoolJob job)
{
    std::unique_lock lock(m_mutex);
    for (auto& slot : m_slots) {
        if (slot->state == SlotState::Idle && !slot->job) {
            slot->job = std::move(job);
            slot->state = SlotState::Working;
            slot->wake.notify_one();
            return;
        }
    }
    if (live_slots() < m_limits.max_connections) {
        join_ended_slots(lock);
        auto& slot = m_slots.emplace_back(std::make_unique<Slot>());
        slot->job = std::move(job);
        try {
            slot->thread = std::thread([this, raw = slot.get()] { work(*raw); });
        } catch (std::system_error const& e) {
            auto failed = std::move(*slot->job);
            m_slots.pop_back();
            lock.unlock();
            guarded([&] {
                failed.done(make_error(ErrorCode::Unavailable,
                    std::string("cannot start a worker thread for the database: ") + e.what()));
            });
        }
        return;
    }
    m_waiters.push_back(Waiter { std::move(job), std::chrono::steady_clock::now() + m_limits.acquire_timeout });
    m_changed.notify_all();
}

void ConnectionPool::work(Slot& slot)
{
    std::optional<SqliteConnection> connection;
    auto opened_at = std::chrono::steady_clock::now();
    std::unique_lock lock(m_mutex);
    while (true) {
        if (!slot.job) {
            if (!m_waiters.empty()) {
                slot.job = std::move(m_waiters.front().job);
                m_waiters.pop_front();
                continue;
            }
            if (m_retired)
                break;
            slot.state = SlotState::Idle;
            if (!slot.wake.wait_for(lock, m_limits.idle_timeout, [&] { return slot.job.has_value() || m_retired; }))
                break;
            continue;
        }
        slot.state = SlotState::Working;
        PoolJob job = std::move(*slot.job);
        slot.job.reset();
        lock.unlock();

        auto now = std::chrono::steady_clock::now();
        if (connection && now - opened_at >= m_limits.max_lifetime)
            connection.reset();
        Result<nlohmann::ordered_json> result = nullptr;
        if (!connection) {
            auto opened = SqliteConnection::open(m_file,
                ConnectionWaits { .busy_timeout = m_limits.busy_timeout, .turn_timeout = m_limits.turn_timeout, .interrupted = &m_interrupted });
            if (opened) {
                connection.emplace(std::move(*opened));
                opened_at = now;
            } else {
                result = std::unexpected(opened.error());
            }
        }
        if (connection) {
            try {
                result = job.work(*connection);
            } catch (std::exception const& e) {
                result = make_error(ErrorCode::Internal, std::string("the database request failed: ") + e.what());
            }
        }

        // Free the slot (or take the next waiter) before answering.
        lock.lock();
        if (!slot.job && !m_waiters.empty()) {
            slot.job = std::move(m_waiters.front().job);
            m_waiters.pop_front();
        }
        if (!slot.job && !m_retired)
            slot.state = SlotState::Idle;
        lock.unlock();
        guarded([&] { job.done(std::move(result)); });
        job = {}; // the callbacks go here, not under the lock
        lock.lock();
    }
    slot.state = SlotState::Closing;
    lock.unlock();
    connection.reset();
    lock.lock();
    slot.state = SlotState::Ended;
    m_changed.notify_all();
}

void ConnectionPool::join_ended_slots(std::unique_lock<std::mutex>&)
{
    // A slot is marked Ended as the last thing its thread does under the lock, so joining it
    // here never waits for the lock we hold.
    for (auto it = m_slots.begin(); it != m_slots.end();) {
        if ((*it)->state == SlotState::Ended) {
            (*it)->thread.join();
            it = m_slots.erase(it);
        } else {
            ++it;
        }
    }
}

void ConnectionPool::watch()
{
    std::unique_lock lock(m_mutex);
    while (true) {
        join_ended_slots(lock);
        if (m_closing && m_slots.empty() && m_waiters.empty())
            return;
        auto now = std::chrono::steady_clock::now();
        std::vector<PoolJob> expired;
        while (!m_waiters.empty() && m_waiters.front().deadline <= now) {
            expired.push_back(std::move(m_waiters.front().job));
            m_waiters.pop_front();
        }
        if (!expired.empty()) {
            lock.unlock();
            auto message = "timed out after " + describe_wait(m_limits.acquire_timeout)
                + " waiting for a free connection to \"" + m_name + "\"";
            for (auto& job : expired)
                guarded([&] { job.done(make_error(ErrorCode::Unavailable, message)); });
            expired.clear();
            lock.lock();
            continue;
        }
        if (m_waiters.empty()) {
            m_changed.wait(lock);
        } else {
            // A copy: a worker may take this waiter off the queue while the warden sleeps.
            auto const deadline = m_waiters.front().deadline;
            m_changed.wait_until(lock, deadline);
        }
    }
}

void ConnectionPool::retire()
{
    std::lock_guard lock(m_mutex);
    m_retired = true;
    for (auto& slot : m_slots)
        slot->wake.notify_all();
}

bool ConnectionPool::finish_by(std::chrono::steady_clock::time_point until)
{
    std::unique_lock lock(m_mutex);
    // Every slot that ends notifies m_changed; the warden may erase ended slots meanwhile.
    return m_changed.wait_until(lock, until, [&] {
        return m_waiters.empty()
            && std::ranges::all_of(m_slots, [](auto const& slot) { return slot->state == SlotState::Ended; });
    });
}

void ConnectionPool::interrupt()
{
    m_interrupted = true;
}

void ConnectionPool::close(std::chrono::steady_clock::time_point interrupt_at)
{
    retire();
    if (interrupt_at != std::chrono::steady_clock::time_point::max() && !finish_by(interrupt_at))
        interrupt();
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
        m_changed.notify_all();
    }
    if (m_warden.joinable())
        m_warden.join();
}

bool ConnectionPool::drained() const
{
    std::lock_guard lock(m_mutex);
    if (!m_retired || !m_waiters.empty())
        return false;
    for (auto const& slot : m_slots) {
        if (slot->state != SlotState::Ended)
            return false;
    }
    return true;
}

std::size_t ConnectionPool::worker_count() const
{
    std::lock_guard lock(m_mutex);
    return live_slots();
}

}
