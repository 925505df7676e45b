#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "services/Service.h"
#include "services/fs/FileScopeGuard.h"

namespace tolmi {

// fs.exists, fs.mkdir, fs.write_file, fs.write_text_file, fs.remove. Every handler runs on a
// worker thread, checks its path against the shared file scope first and keeps no state of
// its own, so any number may run at once.
//
// A write lands in a part file beside its target first. A part that a killed run left is
// removed at start in `own_folders` (the app's data folder and the folders right below it) and,
// in any folder, by the next write there.
class FsService final : public Service {
public:
    explicit FsService(std::shared_ptr<FileScopeGuard> scope, std::vector<std::filesystem::path> own_folders = {});

    std::string_view name() const override { return "fs"; }
    void register_commands(CommandRegistry& registry, AppContext const& context) override;
    // The same commands without a context, for whoever builds a registry by hand.
    void register_commands(CommandRegistry& registry);

private:
    std::shared_ptr<FileScopeGuard> m_scope;
    std::vector<std::filesystem::path> m_own_folders;
};

}
