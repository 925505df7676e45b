#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace tolmi {

// The memory every answer on its way to the page may take together, counted as JSON text.
// Each select takes a share as its rows are read and keeps it until the transport has handed
// the answer over: its rows, their text and the transport's copies all live until then.
//
// Threads: any; a share belongs to one request.
class AnswerBudget {
public:
    explicit AnswerBudget(std::size_t total)
        : m_total(total)
    {
    }
    std::size_t total() const { return m_total; }
    std::size_t in_use() const { return m_used.load(std::memory_order_relaxed); }

    class Share {
    public:
        explicit Share(std::shared_ptr<AnswerBudget> budget)
            : m_budget(std::move(budget))
        {
        }
        Share(Share const&) = delete;
        Share& operator=(Share const&) = delete;
        ~Share() { release(); }

        // Takes `bytes` more; false (and nothing taken) when the budget has not that much left.
        bool grow(std::size_t bytes);
        void release();
        std::size_t budget_total() const { return m_budget->total(); }

    private:
        std::shared_ptr<AnswerBudget> m_budget;
        std::size_t m_taken { 0 };
    };

private:
    std::size_t const m_total;
    std::atomic<std::size_t> m_used { 0 };
};

}
