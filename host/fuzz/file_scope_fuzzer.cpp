// Arbitrary path texts against a real folder tree with links that lead out of the allowed
// folder. Whatever the text, an allowed path must resolve to a place inside the folder or to
// the one chosen file; path.join must never leave a "." or ".." step in an absolute result.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "services/fs/FileScopeGuard.h"
#include "services/path/PathJoin.h"

namespace {

namespace fs = std::filesystem;
using namespace tolmi;

struct Tree {
    Tree()
    {
        std::string pattern = (fs::temp_directory_path() / "tolmi-fuzz-XXXXXX").string();
        root = fs::canonical(mkdtemp(pattern.data()));
        allowed = root / "allowed";
        fs::create_directories(allowed / "sub/deeper");
        fs::create_directories(root / "outside");
        fs::create_directory_symlink(root / "outside", allowed / "out");
        fs::create_symlink("../outside/x", allowed / "rel");
        fs::create_symlink(allowed / "loop2", allowed / "loop1");
        fs::create_symlink(allowed / "loop1", allowed / "loop2");
        fs::create_directory_symlink(allowed / "sub", allowed / "inner");
        chosen = root / "outside" / "chosen.txt";
        scope.emplace(std::vector<fs::path> { allowed });
        scope->add_chosen_file(chosen);
        // Leave no folder behind after the run.
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(instance().root, ignored);
        });
    }
    static Tree& instance()
    {
        static Tree tree;
        return tree;
    }
    fs::path root, allowed, chosen;
    std::optional<FileScopeGuard> scope;
};

bool inside(fs::path const& path, fs::path const& folder)
{
    auto relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto& tree = Tree::instance();
    std::string text(reinterpret_cast<char const*>(data), size);
    if (text.find('\0') != std::string::npos)
        return 0;

    // Relative inputs are tried below the allowed folder as well, where the links are.
    for (auto const& candidate : { text, tree.allowed.string() + "/" + text, "file://" + tree.allowed.string() + "/" + text }) {
        auto checked = tree.scope->check(candidate);
        if (!checked)
            continue;
        auto resolved = resolve_links(*checked);
        if (!resolved || !(inside(resolved->path, tree.allowed) || resolved->path == tree.chosen))
            __builtin_trap();
    }

    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size() && pieces.size() < 16) {
        auto end = text.find('|', start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    for (auto flavor : { PathFlavor::Posix, PathFlavor::Windows }) {
        auto joined = join_paths(pieces, flavor);
        if (joined.empty())
            __builtin_trap();
        if (flavor == PathFlavor::Posix && joined.front() == '/') {
            for (auto const& step : fs::path(joined))
                if (step == "." || step == "..")
                    __builtin_trap();
        }
    }
    return 0;
}
