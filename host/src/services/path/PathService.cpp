#include "services/path/PathService.h"

#include "platform/PathRules.h"

namespace tolmi {

PathService::PathService(KnownFolders folders, PathFlavor flavor)
    : m_folders(std::move(folders))
    , m_flavor(flavor)
{
}

void PathService::register_commands(CommandRegistry& registry, AppContext const&)
{
    register_commands(registry);
}

void PathService::register_commands(CommandRegistry& registry)
{
    registry.add("path.resolve_directory", [app_data = m_folders.app_data](BridgeRequest const& request, ReplyCallback reply) {
        auto directory = request.args.find("directory");
        if (directory == request.args.end() || !directory->is_number_integer()) {
            reply(make_error(ErrorCode::InvalidArgument, "path.resolve_directory: \"directory\" must be a base-folder number"));
            return;
        }
        auto number = directory->get<std::int64_t>();
        if (number != app_data_directory) {
            reply(make_error(ErrorCode::InvalidArgument, "path.resolve_directory: unknown base folder " + std::to_string(number)));
            return;
        }
        if (app_data.empty()) {
            reply(make_error(ErrorCode::NotFound, "cannot resolve the path of the application-data folder"));
            return;
        }
        reply(BridgeReply::json(path_to_utf8(app_data)));
    });

    registry.add("path.join", [flavor = m_flavor](BridgeRequest const& request, ReplyCallback reply) {
        auto paths = request.args.find("paths");
        if (paths == request.args.end() || !paths->is_array()) {
            reply(make_error(ErrorCode::InvalidArgument, "path.join: \"paths\" must be a list of texts"));
            return;
        }
        std::vector<std::string> pieces;
        for (auto const& piece : *paths) {
            if (!piece.is_string()) {
                reply(make_error(ErrorCode::InvalidArgument, "path.join: \"paths\" must be a list of texts"));
                return;
            }
            pieces.push_back(piece.get<std::string>());
        }
        reply(BridgeReply::json(join_paths(pieces, flavor)));
    });
}

}
