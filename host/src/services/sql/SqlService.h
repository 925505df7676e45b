#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/KnownFolders.h"
#include "services/Service.h"
#include "services/sql/ConnectionPool.h"

namespace tolmi {

// The page's SQLite databases: `sql.load`, `sql.execute`, `sql.select`. Registered with no
// migrations: the host never creates or changes a table itself.
//
// Threads: the handlers may be called on any thread and never wait for the database; each
// statement runs, and is answered, on the worker thread of one pooled connection. The table
// of open databases is read under a shared lock and changed under an exclusive one; the list
// of every pool not yet closed has a mutex of its own. `on_exit` (also run by the destructor)
// must run on a thread that is none of the pools' own.
class SqlService final : public Service {
public:
    // `answers_in_flight`: the budget every select's answer shares until it is handed over.
    explicit SqlService(
        KnownFolders const& folders, PoolLimits limits = {}, std::size_t answers_in_flight = max_answers_in_flight);
    ~SqlService() override;
    SqlService(SqlService const&) = delete;
    SqlService& operator=(SqlService const&) = delete;

    std::string_view name() const override { return "sql"; }
    void register_commands(CommandRegistry& registry, AppContext const&) override;
    // Closes every pool and waits until each has run what it accepted; a statement still
    // running after the limits' `exit_grace` is interrupted (it fails, answered statements stay).
    void on_exit() override;

    // The three commands alone; `register_commands` needs no more of the context.
    void add_commands(CommandRegistry& registry);

private:
    void load(BridgeRequest const& request, ReplyCallback reply);
    void run_statement(BridgeRequest const& request, ReplyCallback reply, StatementKind kind);
    void install(std::string const& name, std::shared_ptr<ConnectionPool> const& pool, ReplyCallback const& reply);
    void close_drained_pools();

    std::filesystem::path m_config_folder;
    PoolLimits m_limits;
    std::shared_ptr<AnswerBudget> m_answers;

    std::shared_mutex m_table_lock;
    std::map<std::string, std::shared_ptr<ConnectionPool>> m_table;
    bool m_exited { false }; // guarded by m_table_lock

    std::mutex m_pools_lock;
    std::vector<std::shared_ptr<ConnectionPool>> m_pools; // every pool not yet closed
};

}
