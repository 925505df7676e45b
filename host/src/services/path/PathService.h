#pragma once

#include "platform/KnownFolders.h"
#include "services/Service.h"
#include "services/path/PathJoin.h"

namespace tolmi {

// path.resolve_directory and path.join. Pure computation over folders fixed at start-up:
// the handlers share nothing mutable and run on worker threads.
class PathService final : public Service {
public:
    // The base-folder number the front end sends for the application-data folder.
    static constexpr int app_data_directory = 14;

    PathService(KnownFolders folders, PathFlavor flavor);

    std::string_view name() const override { return "path"; }
    void register_commands(CommandRegistry& registry, AppContext const& context) override;
    void register_commands(CommandRegistry& registry);

private:
    KnownFolders m_folders;
    PathFlavor m_flavor;
};

}
