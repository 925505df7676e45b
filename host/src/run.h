#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "assets/AssetMap.h"
#include "base/Error.h"
#include "base/RunFailure.h"
#include "context/AppContext.h"
#include "platform/Application.h"
#include "platform/KnownFolders.h"
#include "services/Service.h"
#include "services/sql/SqliteConnection.h"

namespace tolmi {

// The services an application is built with, in registration order.
class AppBuilder {
public:
    AppBuilder with_service(std::unique_ptr<Service> service) &&
    {
        m_services.push_back(std::move(service));
        return std::move(*this);
    }

    std::vector<std::unique_ptr<Service>>& services() { return m_services; }

private:
    std::vector<std::unique_ptr<Service>> m_services;
};

// The shipped services, built from what the context says: its identifier, its capability's
// file scope and its product name. The shipped program keeps the SQL service's budget for
// answers in flight; the test build lets a benchmark set it, to measure one against another.
AppBuilder default_app_builder(AppContext const&, std::size_t sql_answers_in_flight = max_answers_in_flight);

// The folders of `scope`'s allowed list, as `folders` resolves them.
std::vector<std::filesystem::path> scope_folder_paths(FileScope const& scope, KnownFolders const& folders);

// A start-up failure that escapes app_main; its text is what reaches the error output.
class StartupFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::size_t context_thread_stack_size = 8 * 1024 * 1024;
inline constexpr char const* context_thread_name = "app-context-gen";

// Runs `body` on a new thread of exactly `stack_size` bytes of stack and waits for it to end.
// Fails with the system's description when the thread cannot be started.
Result<void> run_on_sized_thread(std::string_view name, std::size_t stack_size, std::function<void()> body);

// The points where start-up can fail, replaceable so that tests can make each one fail. The
// shipped program always uses the defaults.
struct RunSeams {
    std::function<AssetMap()> assets;
    std::function<Result<AppContext>(AssetMap)> create_context;
    std::function<Result<void>(std::string_view, std::size_t, std::function<void()>)> start_thread;
    std::function<std::unique_ptr<Application>()> make_application;
    std::function<AppBuilder(AppContext const&)> make_builder; // once the context exists
};

RunSeams default_run_seams(PlatformOptions);

// Start-up and run; throws StartupFailure for every failure before or during set-up, and
// returns once the last window has closed and every service has finished its exit work.
void run();
void run(RunSeams const&);

// The language run time's start: runs `main_routine` and answers the process's exit code, 0 when
// it returns and 101 when a failure escapes it (its text then on the error output).
int run_main_routine(std::function<void()> const& main_routine);

}
