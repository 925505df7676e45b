#include "services/sql/AnswerBudget.h"

namespace tolmi {

bool AnswerBudget::Share::grow(std::size_t bytes)
{
    auto& used = m_budget->m_used;
    auto before = used.load(std::memory_order_relaxed);
    do {
        if (bytes > m_budget->m_total || before > m_budget->m_total - bytes)
            return false;
    } while (!used.compare_exchange_weak(before, before + bytes, std::memory_order_relaxed));
    m_taken += bytes;
    return true;
}

void AnswerBudget::Share::release()
{
    m_budget->m_used.fetch_sub(m_taken, std::memory_order_relaxed);
    m_taken = 0;
}

}
