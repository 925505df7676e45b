#include "services/sql/StatementGate.h"

#include <map>
#include <string>

namespace tolmi {

std::shared_ptr<StatementGate> StatementGate::for_file(std::filesystem::path const& file)
{
    static std::mutex mutex;
    static std::map<std::filesystem::path, std::weak_ptr<StatementGate>> gates;
    std::lock_guard lock(mutex);
    std::erase_if(gates, [](auto const& entry) { return entry.second.expired(); });
    auto& slot = gates[file.lexically_normal()];
    auto gate = slot.lock();
    if (!gate) {
        gate = std::make_shared<StatementGate>();
        slot = gate;
    }
    return gate;
}

StatementGate::Turn StatementGate::enter(bool writes)
{
    std::unique_lock lock(m_mutex);
    if (writes) {
        ++m_writers_waiting;
        m_changed.wait(lock, [&] { return !m_writing && m_readers == 0; });
        --m_writers_waiting;
        m_writing = true;
    } else {
        m_changed.wait(lock, [&] { return !m_writing && m_writers_waiting == 0; });
        ++m_readers;
    }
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
