// Several processes write small files into one folder at once, through the file service as the
// page's fs.write_file does: each write sweeps the folder's stale part files first, so every
// process's sweep runs beside the other processes' writes in flight. Prints, for each number of
// processes, how many writes there were and how many failed, with the first failures' texts.
//   part-sweep <folder> <seconds> <processes>...

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "services/fs/FsService.h"

using namespace tolmi;
namespace fs = std::filesystem;

namespace {

struct Counts {
    long writes { 0 };
    long failed { 0 };
};

// One process's writes for `seconds`; its counts and first failures go to `report`.
void write_for(fs::path const& folder, double seconds, int number, int report)
{
    CommandRegistry registry;
    FsService(std::make_shared<FileScopeGuard>(std::vector<fs::path> { folder })).register_commands(registry);
    auto const* entry = registry.find("fs.write_file");
    Counts counts;
    std::map<std::string, long> reasons;
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::uint8_t> bytes(64, static_cast<std::uint8_t>('a' + number));
    while (std::chrono::steady_clock::now() < until) {
        BridgeRequest request;
        request.command = "fs.write_file";
        auto target = folder / ("p" + std::to_string(number) + "-" + std::to_string(counts.writes % 256) + ".bin");
        request.args = { { "path", target.string() } };
        request.body = bytes;
        entry->handler(request, [&](BridgeResult result) {
            if (!result) {
                ++counts.failed;
                auto text = result.error().message;
                ++reasons[text.substr(text.rfind(": ") + 2)];
            }
        });
        ++counts.writes;
    }
    std::string text = std::to_string(counts.writes) + " " + std::to_string(counts.failed) + "\n";
    for (auto const& [reason, count] : reasons)
        text += "  " + std::to_string(count) + " × " + reason + "\n";
    if (::write(report, text.data(), text.size()) < 0)
        std::_Exit(2);
}

}

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: part-sweep <folder> <seconds> <processes>...\n");
        return 2;
    }
    fs::path root(argv[1]);
    double seconds = std::atof(argv[2]);
    int status = 0;
    for (int arg = 3; arg < argc; ++arg) {
        int processes = std::atoi(argv[arg]);
        auto folder = root / ("with-" + std::to_string(processes));
        fs::create_directories(folder);
        std::vector<std::pair<pid_t, int>> children;
        for (int i = 0; i < processes; ++i) {
            int ends[2];
            if (::pipe(ends) != 0)
                return 2;
            std::fflush(nullptr);
            pid_t child = ::fork();
            if (child == 0) {
                ::close(ends[0]);
                write_for(folder, seconds, i, ends[1]);
                std::_Exit(0);
            }
            ::close(ends[1]);
            children.emplace_back(child, ends[0]);
        }
        Counts total;
        std::string details;
        for (auto [child, report] : children) {
            std::string text;
            char buffer[4096];
            for (ssize_t n; (n = ::read(report, buffer, sizeof buffer)) > 0;)
                text.append(buffer, static_cast<std::size_t>(n));
            ::close(report);
            ::waitpid(child, nullptr, 0);
            long writes = 0, failed = 0;
            if (std::sscanf(text.c_str(), "%ld %ld", &writes, &failed) == 2) {
                total.writes += writes;
                total.failed += failed;
            }
            if (auto line = text.find('\n'); line != std::string::npos)
                details += text.substr(line + 1);
        }
        std::printf("%d processes, %.0f s: %ld writes, %ld failed\n%s", processes, seconds, total.writes, total.failed,
            details.c_str());
        if (total.failed)
            status = 1;
    }
    return status;
}
