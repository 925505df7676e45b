#include "services/dialog/DialogService.h"

#include "platform/PathRules.h"

namespace tolmi {

SaveDialogOptions parse_save_options(nlohmann::json const& options)
{
    SaveDialogOptions parsed;
    if (!options.is_object())
        return parsed;
    if (auto it = options.find("defaultPath"); it != options.end() && it->is_string())
        parsed.default_path = it->get<std::string>();
    auto filters = options.find("filters");
    if (filters == options.end() || !filters->is_array())
        return parsed;
    for (auto const& filter : *filters) {
        if (!filter.is_object())
            continue;
        FileFilter entry;
        if (auto name = filter.find("name"); name != filter.end() && name->is_string())
            entry.name = name->get<std::string>();
        if (auto extensions = filter.find("extensions"); extensions != filter.end() && extensions->is_array()) {
            for (auto const& extension : *extensions) {
                if (extension.is_string() && !extension.get_ref<std::string const&>().empty())
                    entry.extensions.push_back(extension.get<std::string>());
            }
        }
        parsed.filters.push_back(std::move(entry));
    }
    return parsed;
}

DialogService::DialogService(std::shared_ptr<Dialogs> dialogs, std::shared_ptr<FileScopeGuard> scope, std::string title)
    : m_dialogs(std::move(dialogs))
    , m_scope(std::move(scope))
    , m_title(std::move(title))
{
}

void DialogService::register_commands(CommandRegistry& registry, AppContext const&)
{
    register_commands(registry);
}

void DialogService::register_commands(CommandRegistry& registry)
{
    registry.add(
        "dialog.save",
        [dialogs = m_dialogs, scope = m_scope](BridgeRequest const& request, ReplyCallback reply) {
            auto options = request.args.find("options");
            auto parsed = parse_save_options(options == request.args.end() ? nlohmann::json() : *options);
            dialogs->show_save(std::move(parsed), [scope, reply](std::optional<std::filesystem::path> chosen) {
                if (!chosen || !chosen->is_absolute()) {
                    reply(BridgeReply::null());
                    return;
                }
                scope->add_chosen_file(*chosen);
                reply(BridgeReply::json(path_to_utf8(*chosen)));
            });
        },
        CommandThread::Main);

    registry.add(
        "dialog.message",
        [dialogs = m_dialogs, title = m_title](BridgeRequest const& request, ReplyCallback reply) {
            auto message = request.args.find("message");
            std::string text;
            if (message != request.args.end() && message->is_string())
                text = message->get<std::string>();
            else if (message != request.args.end() && !message->is_null())
                text = message->dump();
            dialogs->show_message(title, std::move(text), [reply] { reply(BridgeReply::null()); });
        },
        CommandThread::Main);
}

}
