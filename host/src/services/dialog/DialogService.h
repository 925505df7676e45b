#pragma once

#include <memory>
#include <string>

#include "platform/Dialogs.h"
#include "services/Service.h"
#include "services/fs/FileScopeGuard.h"

namespace tolmi {

// dialog.save and dialog.message. Both handlers run on the main thread (they only open a
// dialog and return); the answer comes when the dialog closes. A confirmed save adds the
// chosen file to the shared file scope, which guards itself.
class DialogService final : public Service {
public:
    DialogService(std::shared_ptr<Dialogs> dialogs, std::shared_ptr<FileScopeGuard> scope, std::string title);

    std::string_view name() const override { return "dialog"; }
    void register_commands(CommandRegistry& registry, AppContext const& context) override;
    void register_commands(CommandRegistry& registry);

private:
    std::shared_ptr<Dialogs> m_dialogs;
    std::shared_ptr<FileScopeGuard> m_scope;
    std::string m_title;
};

// The options object of dialog.save as the page sends it; members of the wrong kind are
// ignored rather than refused, since a failing dialog answers null anyway.
SaveDialogOptions parse_save_options(nlohmann::json const& options);

}
