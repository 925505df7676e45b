// The statements' turns on one database file, measured through the SQL service's command
// registry against a real SQLite file, with the service's own limits (a turn and a locked file
// are each waited for 5 s at most). Each request is timed from when it was sent to its answer.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/CommandRegistry.h"
#include "platform/KnownFolders.h"
#include "services/sql/SqlService.h"

using namespace tolmi;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// No answer is waited for longer than this: a request that waits without limit shows as such.
auto const patience = std::chrono::seconds(10);

struct Answer {
    std::shared_ptr<std::promise<std::pair<BridgeResult, Clock::time_point>>> promise;
    std::future<std::pair<BridgeResult, Clock::time_point>> future;
    Clock::time_point sent;
};

class Service {
public:
    explicit Service(std::filesystem::path const& folder)
    {
        m_folders.app_config = folder / "com.tolmi.app";
        m_folders.app_data = m_folders.app_config;
        m_service = std::make_unique<SqlService>(m_folders);
        m_service->add_commands(m_registry);
    }
    SqlService& service() { return *m_service; }
    void leak() { (void)m_service.release(); }

    Answer send(std::string const& command, std::string const& db, std::string query = {})
    {
        BridgeRequest request;
        request.command = command;
        request.args = query.empty() ? json { { "db", db } } : json { { "db", db }, { "query", query }, { "values", json::array() } };
        request.window_label = "main";
        request.origin = PageOrigin::Host;
        Answer answer;
        answer.promise = std::make_shared<std::promise<std::pair<BridgeResult, Clock::time_point>>>();
        answer.future = answer.promise->get_future();
        answer.sent = Clock::now();
        m_registry.find(command)->handler(request, [promise = answer.promise](BridgeResult result) {
            promise->set_value({ std::move(result), Clock::now() });
        });
        return answer;
    }
    json must(std::string const& command, std::string const& db, std::string query = {})
    {
        auto answer = send(command, db, std::move(query));
        auto [result, at] = answer.future.get();
        if (!result) {
            std::fprintf(stderr, "sql-service-turns: %s\n", result.error().message.c_str());
            std::exit(1);
        }
        return result->text.empty() ? json(result->value) : json::parse(result->text.view());
    }

private:
    KnownFolders m_folders;
    CommandRegistry m_registry;
    std::unique_ptr<SqlService> m_service;
};

// "answered in 3.2 ms", "failed after 5002 ms: ...", "no answer after 10 s".
std::string outcome(Answer& answer, double* spent = nullptr, bool* failed = nullptr)
{
    if (answer.future.wait_until(answer.sent + patience) != std::future_status::ready)
        return "no answer after 10 s";
    auto [result, at] = answer.future.get();
    auto took = ms(at - answer.sent);
    if (spent)
        *spent = took;
    if (failed)
        *failed = !result;
    char text[64];
    std::snprintf(text, sizeof text, result ? "answered in %.1f ms" : "failed after %.0f ms: ", took);
    return text + (result ? std::string() : result.error().message);
}

void percentiles(char const* label, std::vector<double> samples)
{
    if (samples.empty())
        return;
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) { return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))]; };
    std::printf("  %-22s p50 %8.2f ms   p95 %8.2f ms   max %8.2f ms   (n = %zu)\n", label, at(0.5), at(0.95),
        samples.back(), samples.size());
}

void burst(std::filesystem::path const& folder)
{
    Service sql(folder / "burst");
    sql.must("sql.load", "sqlite:tolmi.db");
    sql.must("sql.execute", "sqlite:tolmi.db", "CREATE TABLE recordings (id TEXT PRIMARY KEY, name TEXT NOT NULL)");
    sql.must("sql.execute", "sqlite:tolmi.db",
        "INSERT INTO recordings (id, name) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
        "WHERE i < 2000) SELECT 'bulk-' || i, 'Recording ' || i FROM n");
    std::vector<Answer> reads, writes;
    auto start = Clock::now();
    for (int write = 0; write < 100; ++write) {
        for (int read = 0; read < 10; ++read)
            reads.push_back(sql.send("sql.select", "sqlite:tolmi.db", "SELECT sum(length(name) + length(id)) AS n FROM recordings"));
        writes.push_back(sql.send("sql.execute", "sqlite:tolmi.db",
            "INSERT INTO recordings (id, name) VALUES ('new-" + std::to_string(write) + "', 'new')"));
    }
    std::vector<double> read_ms, write_ms;
    int read_failures = 0, write_failures = 0, unanswered = 0;
    std::string first_failure;
    auto collect = [&](std::vector<Answer>& answers, std::vector<double>& spent, int& failures) {
        for (auto& answer : answers) {
            double took = 0;
            bool failed = false;
            auto text = outcome(answer, &took, &failed);
            if (text.starts_with("no answer"))
                ++unanswered;
            else if (failed) {
                ++failures;
                if (first_failure.empty())
                    first_failure = text;
            } else
                spent.push_back(took);
        }
    };
    collect(reads, read_ms, read_failures);
    collect(writes, write_ms, write_failures);
    auto total = ms(Clock::now() - start);
    auto stored = sql.must("sql.select", "sqlite:tolmi.db", "SELECT count(*) AS n FROM recordings WHERE id LIKE 'new-%'");
    std::printf("1,000 reads (each over 2,000 rows) and 100 writes sent at once: all answered in %.0f ms; "
                "%lld of 100 writes stored; %d reads and %d writes failed, %d unanswered%s%s\n",
        total, stored[0]["n"].get<long long>(), read_failures, write_failures, unanswered,
        first_failure.empty() ? "" : "; first failure: ", first_failure.c_str());
    percentiles("reads", read_ms);
    percentiles("writes", write_ms);
}

// The reproduction: a read that never ends, then an insert, then twelve short reads.
void behind_endless(std::filesystem::path const& folder, char const* label, std::string const& endless, std::string const& read)
{
    Service sql(folder / label);
    sql.must("sql.load", "sqlite:tolmi.db");
    sql.must("sql.execute", "sqlite:tolmi.db", "CREATE TABLE t (v)");
    sql.must("sql.execute", "sqlite:tolmi.db", "INSERT INTO t VALUES (0)");
    auto never = sql.send("sql.execute", "sqlite:tolmi.db", endless);
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the read runs
    auto insert = sql.send("sql.execute", "sqlite:tolmi.db", "INSERT INTO t VALUES (1)");
    std::vector<Answer> reads;
    for (int i = 0; i < 12; ++i)
        reads.push_back(sql.send("sql.select", "sqlite:tolmi.db", read));
    std::printf("behind %s:\n  the insert: %s\n", label, outcome(insert).c_str());
    std::vector<double> spent;
    int failed_reads = 0;
    std::string other;
    for (auto& answer : reads) {
        double took = 0;
        bool failed = false;
        auto text = outcome(answer, &took, &failed);
        if (text.starts_with("answered"))
            spent.push_back(took);
        else {
            failed_reads += failed;
            other = text;
        }
    }
    std::printf("  12 × %s: %zu answered%s%s\n", read.c_str(), spent.size(), other.empty() ? "" : "; else: ", other.c_str());
    percentiles("answered reads", spent);
    auto exit_start = Clock::now();
    sql.service().on_exit();
    std::printf("  exit with the read still running: %.0f ms; the read %s\n", ms(Clock::now() - exit_start), outcome(never).c_str());
}

std::string const endless_read = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";
std::string const endless_read_of_the_file = endless_read + " WHERE x > (SELECT count(*) FROM t)";

// The window closes while a read that holds the file runs under "sqlite:./a.db" and an insert
// on "sqlite:a.db" waits for it.
void exit_with_two_names(std::filesystem::path const& folder)
{
    auto sql = std::make_unique<Service>(folder / "exit");
    sql->must("sql.load", "sqlite:a.db");
    sql->must("sql.load", "sqlite:./a.db");
    sql->must("sql.execute", "sqlite:a.db", "CREATE TABLE t (v)");
    auto never = sql->send("sql.execute", "sqlite:./a.db", endless_read_of_the_file);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto insert = sql->send("sql.execute", "sqlite:a.db", "INSERT INTO t VALUES (1)");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto exited = std::make_shared<std::promise<void>>();
    auto exit_done = exited->get_future();
    auto start = Clock::now();
    std::thread([&sql, exited] {
        sql->service().on_exit();
        exited->set_value();
    }).detach();
    if (exit_done.wait_for(patience) != std::future_status::ready) {
        std::printf("exit while a read of \"sqlite:./a.db\" holds the file and an insert on \"sqlite:a.db\" waits: "
                    "still waiting after 10 s\n");
        std::fflush(stdout);
        std::_Exit(0); // the service cannot be destroyed under its own exit
    }
    std::printf("exit while a read of \"sqlite:./a.db\" holds the file and an insert on \"sqlite:a.db\" waits: %.0f ms\n"
                "  the read %s\n  the insert %s\n",
        ms(Clock::now() - start), outcome(never).c_str(), outcome(insert).c_str());
}

}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: sql-service-turns <empty folder>\n");
        return 2;
    }
    std::filesystem::path folder(argv[1]);
    burst(folder);
    behind_endless(folder, "a read that never ends and reads no table", endless_read, "SELECT 1");
    behind_endless(folder, "a read that never ends and holds the file", endless_read_of_the_file, "SELECT count(*) FROM t");
    exit_with_two_names(folder);
    return 0;
}
