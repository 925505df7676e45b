// The other side of the page's SQL figure: the same statements straight through SQLite's C API,
// one process, one connection, no bridge. Standard input holds one JSON list of statements per
// line, each statement [query, values]: the first line is run untimed (the schema and what the
// page ran before), every later line is timed and answered with its milliseconds on a line of
// standard output. A line may instead be {"pause_us": n, "statements": [...]}: the statements
// then run n microseconds apart, as far apart as the page's round trips hold its statements,
// and only the statements themselves are timed. Each statement is prepared, bound, stepped and finalized on its own and
// committed on its own, on a connection set up as the host sets up its own (foreign keys on, a
// 5 s wait on a locked database, everything else at SQLite's defaults); texts are bound as TEXT
// and numbers as REAL, as the host binds them.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

using nlohmann::json;

namespace {

[[noreturn]] void fail(sqlite3* db, char const* what)
{
    std::fprintf(stderr, "sqlite-direct: %s: %s\n", what, db ? sqlite3_errmsg(db) : "out of memory");
    std::exit(1);
}

void run(sqlite3* db, json const& statement)
{
    auto const& query = statement.at(0).get_ref<std::string const&>();
    auto const& values = statement.at(1);
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(db, query.c_str(), static_cast<int>(query.size()), &prepared, nullptr) != SQLITE_OK)
        fail(db, "prepare");
    for (int i = 0; i < static_cast<int>(values.size()); ++i) {
        auto const& value = values[static_cast<std::size_t>(i)];
        int rc = value.is_null() ? sqlite3_bind_null(prepared, i + 1)
            : value.is_string()  ? sqlite3_bind_text64(prepared, i + 1, value.get_ref<std::string const&>().c_str(),
                                      value.get_ref<std::string const&>().size(), SQLITE_TRANSIENT, SQLITE_UTF8)
                                 : sqlite3_bind_double(prepared, i + 1, value.get<double>());
        if (rc != SQLITE_OK)
            fail(db, "bind");
    }
    int rc;
    while ((rc = sqlite3_step(prepared)) == SQLITE_ROW) { }
    if (rc != SQLITE_DONE)
        fail(db, "step");
    sqlite3_finalize(prepared);
}

}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: sqlite-direct <database file>  (statements as JSON lines on standard input)\n");
        return 2;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        fail(db, "open");
    sqlite3_busy_timeout(db, 5000);
    if (sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(db, "foreign keys");
    std::string line;
    for (bool setup = true; std::getline(std::cin, line); setup = false) {
        auto parsed = json::parse(line);
        bool paced = parsed.is_object();
        auto pause = std::chrono::microseconds(paced ? parsed.at("pause_us").get<long>() : 0);
        auto const& statements = paced ? parsed.at("statements") : parsed;
        std::chrono::steady_clock::duration spent {};
        for (auto const& statement : statements) {
            if (paced)
                std::this_thread::sleep_for(pause);
            auto start = std::chrono::steady_clock::now();
            run(db, statement);
            spent += std::chrono::steady_clock::now() - start;
        }
        if (!setup) {
            std::printf("%.3f\n", std::chrono::duration<double, std::milli>(spent).count());
            std::fflush(stdout);
        }
    }
    sqlite3_close_v2(db);
    return 0;
}
