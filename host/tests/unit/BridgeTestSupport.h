#pragma once

// Helpers for the bridge and service tests: run commands the way the dispatcher does, but on
// the calling thread, and give each test a private folder tree.

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bridge/CommandRegistry.h"
#include "bridge/TaskRunner.h"

namespace tolmi::testing {

// Runs posted tasks at once and remembers where each was meant to run.
class InlineRunner final : public TaskRunner {
public:
    void post_worker(std::function<void()> task) override
    {
        posted.push_back(CommandThread::Worker);
        task();
    }
    void post_main(std::function<void()> task) override
    {
        posted.push_back(CommandThread::Main);
        task();
    }
    std::vector<CommandThread> posted;
};

// Calls a registered handler directly and returns its one answer.
inline BridgeResult call(CommandRegistry const& registry, std::string const& command,
    nlohmann::json args = nlohmann::json::object(), std::optional<std::vector<std::uint8_t>> body = std::nullopt)
{
    auto const* entry = registry.find(command);
    if (!entry)
        return make_error(ErrorCode::NotFound, "test: no handler for " + command);
    BridgeRequest request;
    request.command = command;
    request.args = std::move(args);
    request.body = std::move(body);
    std::optional<BridgeResult> answer;
    int answers = 0;
    entry->handler(request, [&](BridgeResult result) {
        ++answers;
        answer = std::move(result);
    });
    EXPECT_EQ(answers, 1) << command << " must answer exactly once";
    return answer ? std::move(*answer) : make_error(ErrorCode::Internal, "test: no answer");
}

inline std::string error_text(BridgeResult const& result)
{
    return result ? std::string("<no error>") : result.error().message;
}

// A fresh folder below the system's temporary folder, removed with the object.
class TempTree {
public:
    TempTree()
    {
        std::random_device random;
        auto base = std::filesystem::temp_directory_path();
        std::filesystem::path made;
        do
            made = base / ("tolmi-test-" + std::to_string(random()) + std::to_string(random()));
        while (!std::filesystem::create_directory(made));
        // Resolved at once: the system's temporary folder may itself be a link.
        m_root = std::filesystem::canonical(made);
    }
    ~TempTree()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    TempTree(TempTree const&) = delete;
    TempTree& operator=(TempTree const&) = delete;

    std::filesystem::path const& root() const { return m_root; }
    std::filesystem::path operator/(std::string const& relative) const { return m_root / relative; }

    std::filesystem::path make_dirs(std::string const& relative) const
    {
        std::filesystem::create_directories(m_root / relative);
        return m_root / relative;
    }
    std::filesystem::path write(std::string const& relative, std::string const& content) const
    {
        std::filesystem::create_directories((m_root / relative).parent_path());
        std::ofstream(m_root / relative, std::ios::binary) << content;
        return m_root / relative;
    }

private:
    std::filesystem::path m_root;
};

inline std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}
