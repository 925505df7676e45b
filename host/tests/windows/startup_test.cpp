// Start-up on Windows: the shipped executable's failure path and exit codes, the context
// thread's stack, and run's failures through its seams.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <windows.h>

#include "BuiltExecutable.h"
#include "run.h"

using namespace tolmi;

namespace {

struct Finished {
    DWORD exit_code { 0 };
    std::string error_output;
};

// Starts the executable with its output going to a pipe, as a console would redirect it, and
// waits for it to end.
Finished run_executable(std::wstring const& arguments)
{
    SECURITY_ATTRIBUTES inherit { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    EXPECT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION process {};
    std::wstring command = L"\"" + tolmi::testing::built_executable().wstring() + L"\"" + arguments;
    BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    CloseHandle(write_end);
    Finished finished;
    if (!started) {
        ADD_FAILURE() << "cannot start tolmi.exe: error " << GetLastError();
        CloseHandle(read_end);
        return finished;
    }
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0)
        finished.error_output.append(buffer, got);
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 60'000), WAIT_OBJECT_0);
    GetExitCodeProcess(process.hProcess, &finished.exit_code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    CloseHandle(read_end);
    return finished;
}

// Runs `routine` as the program's main routine and keeps what it wrote to the error output.
std::pair<int, std::string> main_routine_outcome(std::function<void()> const& routine)
{
    std::ostringstream captured;
    auto* previous = std::cerr.rdbuf(captured.rdbuf());
    int code = run_main_routine(routine);
    std::cerr.rdbuf(previous);
    return { code, captured.str() };
}

}

TEST(WindowsStartup, TheExecutableReportsTheMissingWebViewLayerAndEndsWith101)
{
    // The process arguments are never read: a start with arguments behaves exactly alike.
    for (std::wstring arguments : { L"", L" --inspect C:\\x \"two words\"" }) {
        auto finished = run_executable(arguments);
        EXPECT_EQ(finished.exit_code, 101u);
        // The error output is a text stream: Windows line ends.
        EXPECT_EQ(finished.error_output,
            "failed to set up the application: the web view layer is not available in this build\r\n");
    }
}

TEST(WindowsStartup, TheContextThreadHasAnEightMebibyteStack)
{
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    auto started = run_on_sized_thread(context_thread_name, context_thread_stack_size, [&] {
        GetCurrentThreadStackLimits(&low, &high);
    });
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(high - low, std::size_t { 8 * 1024 * 1024 });
}

TEST(WindowsStartup, EachFailureEndsWith101AndItsText)
{
    auto failing_context = [](AssetMap) -> Result<AppContext> {
        return make_error(ErrorCode::Internal, "the version does not parse");
    };
    auto failing_thread = [](std::string_view, std::size_t, std::function<void()>) -> Result<void> {
        return make_error(ErrorCode::Unavailable, "Not enough memory resources are available");
    };
    struct Case {
        char const* name;
        std::function<void(RunSeams&)> change;
        std::string error_output;
    };
    std::vector<Case> const cases = {
        { "context", [&](RunSeams& s) { s.create_context = failing_context; },
            "thread 'app-context-gen' failed: the version does not parse\n"
            "the generated application context failed during its creation\n" },
        { "thread", [&](RunSeams& s) { s.start_thread = failing_thread; },
            "unable to create thread with 8MiB stack: Not enough memory resources are available\n" },
        { "window layer", [](RunSeams&) {},
            "failed to set up the application: the web view layer is not available in this build\n" },
    };
    for (auto const& c : cases) {
        RunSeams seams = default_run_seams(PlatformOptions {});
        seams.make_builder = [](AppContext const&) { return AppBuilder {}; }; // no service touches the user's folders
        c.change(seams);
        auto [code, error_output] = main_routine_outcome([&] { run(seams); });
        EXPECT_EQ(code, 101) << c.name;
        EXPECT_EQ(error_output, c.error_output) << c.name;
    }
}
