#include "services/sql/SqlService.h"

#include <cstdio>
#include <exception>
#include <system_error>

#include "platform/PathRules.h"
#include "services/fs/FileScopeGuard.h"
#include "services/sql/ConnectionString.h"

namespace tolmi {

namespace {

void answer(ReplyCallback const& reply, BridgeResult result)
{
    try {
        reply(std::move(result));
    } catch (std::exception const& e) {
        std::fprintf(stderr, "tolmi: answering a database request failed: %s\n", e.what());
    }
}

void reject(ReplyCallback const& reply, ErrorCode code, std::string message)
{
    answer(reply, std::unexpected(Error { code, std::move(message) }));
}

Result<std::string> text_argument(nlohmann::json const& args, char const* name)
{
    auto it = args.find(name);
    if (it == args.end() || !it->is_string())
        return make_error(ErrorCode::InvalidArgument, std::string("\"") + name + "\" must be a text");
    return it->get<std::string>();
}

}

SqlService::SqlService(KnownFolders const& folders, PoolLimits limits, std::size_t answers_in_flight)
    : m_config_folder(folders.app_config)
    , m_limits(limits)
    , m_answers(std::make_shared<AnswerBudget>(answers_in_flight))
{
}

SqlService::~SqlService()
{
    on_exit();
}

void SqlService::register_commands(CommandRegistry& registry, AppContext const&)
{
    add_commands(registry);
}

void SqlService::add_commands(CommandRegistry& registry)
{
    registry.add("sql.load", [this](BridgeRequest const& request, ReplyCallback reply) {
        load(request, std::move(reply));
    });
    // A statement only waits for its connection's worker thread, so it is handed there from
    // where the request arrives. Opening a pool creates folders: that stays on the worker pool.
    registry.add(
        "sql.execute",
        [this](BridgeRequest const& request, ReplyCallback reply) {
            run_statement(request, std::move(reply), StatementKind::Execute);
        },
        CommandThread::Inline);
    registry.add(
        "sql.select",
        [this](BridgeRequest const& request, ReplyCallback reply) {
            run_statement(request, std::move(reply), StatementKind::Select);
        },
        CommandThread::Inline);
}

void SqlService::load(BridgeRequest const& request, ReplyCallback reply)
{
    auto db = text_argument(request.args, "db");
    if (!db)
        return reject(reply, db.error().code, db.error().message);
    auto connection = ConnectionString::parse(*db);
    if (!connection)
        return reject(reply, connection.error().code, connection.error().message);
    if (m_config_folder.empty())
        return reject(reply, ErrorCode::NotFound, "the configuration folder cannot be resolved");
    std::error_code ec;
    std::filesystem::create_directories(m_config_folder, ec);
    if (ec)
        return reject(reply, ErrorCode::Unavailable,
            "cannot create the configuration folder \"" + m_config_folder.string() + "\": " + ec.message());

    // The file requests' own test: a link planted in the folder may not lead the database out
    // of it. The pool opens the file by the resolved path, whose last step is no link.
    auto scoped = FileScopeGuard({ m_config_folder }).resolve(path_to_utf8(m_config_folder / connection->file_name));
    if (!scoped)
        return reject(reply, ErrorCode::InvalidArgument, "invalid connection string \"" + *db + "\": "
                + (scoped.error().code == ErrorCode::PermissionDenied
                        ? "the database must be a file inside the configuration folder"
                        : scoped.error().message));

    close_drained_pools();
    std::shared_ptr<ConnectionPool> pool;
    {
        std::lock_guard lock(m_pools_lock);
        try {
            pool = std::make_shared<ConnectionPool>(scoped->resolved, *db, m_limits);
        } catch (std::system_error const& e) {
            return reject(reply, ErrorCode::Unavailable, std::string("cannot start the database's pool: ") + e.what());
        }
        m_pools.push_back(pool);
    }
    // The first connection opens (and so creates) the file on its own thread; only a pool
    // that could open its file takes the place of the one held under the same string.
    // The job holds its pool weakly: a pool must never be destroyed on one of its own threads.
    std::weak_ptr<ConnectionPool> weak = pool;
    pool->submit(PoolJob {
        .work = [name = *db](SqliteConnection&) -> Result<nlohmann::ordered_json> { return name; },
        .done = [this, weak, reply](Result<nlohmann::ordered_json> opened) {
            auto self = weak.lock();
            if (opened && self)
                return install(opened->get<std::string>(), self, reply);
            if (self)
                self->retire();
            if (!opened)
                return answer(reply, std::unexpected(std::move(opened.error())));
            reject(reply, ErrorCode::FailedPrecondition, "the application is closing its databases");
        },
    });
}

void SqlService::install(std::string const& name, std::shared_ptr<ConnectionPool> const& pool, ReplyCallback const& reply)
{
    std::shared_ptr<ConnectionPool> replaced;
    {
        std::unique_lock lock(m_table_lock);
        if (m_exited) {
            lock.unlock();
            pool->retire();
            return reject(reply, ErrorCode::FailedPrecondition, "the application is closing its databases");
        }
        auto& slot = m_table[name];
        replaced = std::exchange(slot, pool);
    }
    // Requests that found the old pool before the swap still run there; it ends after them.
    if (replaced)
        replaced->retire();
    answer(reply, BridgeReply::json(name));
}

void SqlService::run_statement(BridgeRequest const& request, ReplyCallback reply, StatementKind kind)
{
    auto db = text_argument(request.args, "db");
    if (!db)
        return reject(reply, db.error().code, db.error().message);
    auto query = text_argument(request.args, "query");
    if (!query)
        return reject(reply, query.error().code, query.error().message);
    auto values = nlohmann::json::array();
    if (auto it = request.args.find("values"); it != request.args.end() && !it->is_null()) {
        if (!it->is_array())
            return reject(reply, ErrorCode::InvalidArgument, "\"values\" must be a list");
        values = *it;
    }

    // Submitting under the shared lock keeps a job from reaching a pool after it was replaced
    // or closed; submit itself never waits for the database.
    std::shared_lock lock(m_table_lock);
    auto it = m_table.find(*db);
    if (it == m_table.end()) {
        lock.unlock();
        return reject(reply, ErrorCode::FailedPrecondition, "the database \"" + *db + "\" is not loaded");
    }
    auto share = std::make_shared<AnswerBudget::Share>(m_answers);
    // The job's result carries the execute's two numbers; a select's rows go straight into
    // their text, which the answer then takes over as it stands.
    auto rows = std::make_shared<JsonText>();
    it->second->submit(PoolJob {
        // A write runs whatever became of its page: what it stores is kept. A read for a page
        // that has gone stops and gives its share back.
        .work = [query = std::move(*query), values = std::move(values), kind, share, rows,
                    gone = request.page_gone](SqliteConnection& connection) {
            if (kind != StatementKind::Select)
                return connection.run(query, values, kind);
            return connection.run(query, values, kind, { .rows = rows.get(), .share = share.get(), .abandoned = gone.get() });
        },
        .done = [reply, share, rows, kind](Result<nlohmann::ordered_json> result) {
            if (!result) {
                *rows = {};
                share->release();
                return answer(reply, std::unexpected(std::move(result.error())));
            }
            auto answered = kind == StatementKind::Select ? BridgeReply::json_text(std::move(*rows))
                                                           : BridgeReply::json(std::move(*result));
            answered.hold = share;
            answer(reply, std::move(answered));
        },
    });
}

void SqlService::close_drained_pools()
{
    std::vector<std::shared_ptr<ConnectionPool>> drained;
    {
        std::lock_guard lock(m_pools_lock);
        std::erase_if(m_pools, [&](auto const& pool) {
            if (!pool->drained())
                return false;
            drained.push_back(pool);
            return true;
        });
    }
    for (auto& pool : drained)
        pool->close();
}

void SqlService::on_exit()
{
    {
        std::unique_lock lock(m_table_lock);
        m_exited = true;
        m_table.clear();
    }
    std::vector<std::shared_ptr<ConnectionPool>> pools;
    {
        std::lock_guard lock(m_pools_lock);
        pools.swap(m_pools);
    }
    // One grace for all pools together: each starts to finish its work at once. Pools on one
    // file share its turns, so a statement of one may wait for a statement of another: every
    // pool is interrupted before any is waited for.
    for (auto& pool : pools)
        pool->retire();
    auto interrupt_at = std::chrono::steady_clock::now() + m_limits.exit_grace;
    for (auto& pool : pools)
        pool->finish_by(interrupt_at);
    for (auto& pool : pools)
        pool->interrupt();
    for (auto& pool : pools)
        pool->close();
}

}
