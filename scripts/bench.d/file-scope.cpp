// The file-scope check on deep paths: the time per step as a path grows four-fold (about 1 for
// a walk that is linear in its steps, about 4 for a quadratic one), for steps below a missing
// folder and for steps through folders that exist. Beside it, in the same run, the former walk,
// which built each step's path anew from the whole path before it.

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <string>

#include "services/fs/FileScopeGuard.h"

using namespace tolmi;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The former walk, kept here for the comparison only.
fs::path former_walk(fs::path const& absolute)
{
    auto const steps = absolute.relative_path();
    std::deque<fs::path> pending(steps.begin(), steps.end());
    fs::path resolved = absolute.root_path();
    bool below_missing = false;
    while (!pending.empty()) {
        auto step = std::move(pending.front());
        pending.pop_front();
        auto candidate = resolved / step;
        if (below_missing) {
            resolved = std::move(candidate);
            continue;
        }
        std::error_code error;
        auto status = fs::symlink_status(candidate, error);
        if (status.type() == fs::file_type::not_found || (error && status.type() == fs::file_type::none))
            below_missing = true;
        resolved = std::move(candidate);
    }
    return resolved;
}

std::string steps_of(std::size_t count)
{
    std::string path;
    for (std::size_t i = 0; i < count; ++i)
        path += "/a";
    return path;
}

template<typename F>
double microseconds_per_call(F&& f)
{
    int calls = 0;
    auto start = Clock::now();
    do {
        f();
        ++calls;
    } while (Clock::now() - start < std::chrono::milliseconds(300));
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
}

}

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    fs::path root = fs::canonical(argv[1]);
    auto docs = root / "Documents";
    fs::create_directories(docs);
    // 1,000 folders deep, for the walk through existing steps.
    fs::create_directories(fs::path(docs.string() + steps_of(1000)));
    FileScopeGuard scope({ docs });

    std::printf("%-34s %8s %14s %14s %10s\n", "path", "steps", "check us/step", "former us/step", "former/new");
    for (auto kind : { "below a missing folder", "through existing folders" }) {
        for (std::size_t steps : { 250, 1000 }) {
            std::string path = kind[0] == 'b' ? docs.string() + "/missing" + steps_of(steps - 1) : docs.string() + steps_of(steps);
            double check = microseconds_per_call([&] {
                if (!scope.check(path))
                    std::exit(1);
            });
            double former = microseconds_per_call([&] { former_walk(fs::path(path)); });
            std::printf("%-34s %8zu %14.3f %14.3f %10.1f\n", kind, steps, check / steps, former / steps, former / check);
        }
    }
    // Beyond the system's limit: refused before any walk.
    std::string too_long = docs.string() + steps_of(64000);
    double refused = microseconds_per_call([&] {
        if (scope.check(too_long))
            std::exit(1);
    });
    std::printf("64,000 steps (beyond PATH_MAX) refused in %.1f us\n", refused);
    return 0;
}
