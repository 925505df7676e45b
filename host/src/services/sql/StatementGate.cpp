#include "services/sql/StatementGate.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

namespace tolmi {

std::shared_ptr<StatementGate> StatementGate::for_file(std::filesystem::path const& file)
{
    struct Known {
        std::filesystem::path name;
        std::weak_ptr<StatementGate> gate;
    };
    static std::mutex mutex;
    static std::vector<Known> gates;
    auto name = file.lexically_normal();
    std::lock_guard lock(mutex);
    std::erase_if(gates, [](Known const& known) { return known.gate.expired(); });
    // A live gate's file is held open by a connection, so its identity cannot pass to another
    // file meanwhile. Few files are open at once: asking each is cheap.
    for (auto const& known : gates) {
        std::error_code ec;
        if (known.name == name || std::filesystem::equivalent(known.name, name, ec)) {
            if (auto gate = known.gate.lock())
                return gate;
        }
    }
    auto gate = std::make_shared<StatementGate>();
    gates.push_back({ name, gate });
    return gate;
}

std::optional<StatementGate::Turn> StatementGate::enter(bool writes, std::chrono::milliseconds patience)
{
    auto const start = std::chrono::steady_clock::now();
    auto free = [&] { return writes ? !m_writing && m_readers == 0 : !m_writing && m_writers_waiting == 0; };
    bool behind_writer = false;
    std::unique_lock lock(m_mutex);
    if (writes)
        ++m_writers_waiting;
    bool timed_out = false;
    while (!free()) {
        behind_writer = behind_writer || (!writes && m_writers_waiting > 0);
        auto until = start + (behind_writer ? 2 * patience : patience);
        if (std::chrono::steady_clock::now() >= until) {
            timed_out = true;
            break;
        }
        m_changed.wait_until(lock, until);
    }
    if (writes) {
        --m_writers_waiting;
        // The readers that waited behind this writer may go now.
        if (timed_out && m_writers_waiting == 0)
            m_changed.notify_all();
    }
    if (timed_out)
        return std::nullopt;
    if (writes)
        m_writing = true;
    else
        ++m_readers;
    return Turn(this, writes);
}

std::size_t StatementGate::writers_waiting()
{
    std::lock_guard lock(m_mutex);
    return m_writers_waiting;
}

void StatementGate::leave(bool writes)
{
    {
        std::lock_guard lock(m_mutex);
        if (writes)
            m_writing = false;
        else
            --m_readers;
        if (!writes && m_readers > 0)
            return;
    }
    m_changed.notify_all();
}

}
