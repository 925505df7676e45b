#include "BridgeTestSupport.h"

#include "assets/EmbeddedAssets.h"
#include "bridge/BridgeDispatcher.h"
#include "context/CapabilityPermissions.h"
#include "context/AppContext.h"
#include "services/dialog/DialogService.h"
#include "services/fs/FsService.h"
#include "services/path/PathService.h"
#include "services/secrets/SecretsService.h"

using namespace tolmi;

namespace {

class NoDialogs final : public Dialogs {
public:
    void show_save(SaveDialogOptions, std::function<void(std::optional<std::filesystem::path>)> done) override { done(std::nullopt); }
    void show_message(std::string, std::string, std::function<void()> done) override { done(); }
};

class NoSecrets final : public SecretStore {
public:
    Result<std::optional<std::string>> get(std::string_view) override { return std::optional<std::string> {}; }
    Result<void> set(std::string_view, std::string_view) override { return {}; }
    Result<void> remove(std::string_view) override { return {}; }
    Result<std::vector<std::string>> list() override { return std::vector<std::string> {}; }
};

}

// Every command the bridge's services register must be one the application's capability grants
// to the window "main" on the host's own pages, and to nothing else.
TEST(BridgeCapability, GrantsEveryServiceCommandToTheMainWindowOnly)
{
    auto context = create_app_context(embedded_asset_map());
    ASSERT_TRUE(context) << context.error().message;

    CommandRegistry registry;
    auto scope = std::make_shared<FileScopeGuard>(std::vector<std::filesystem::path> {});
    FsService(scope).register_commands(registry);
    PathService(KnownFolders {}, PathFlavor::Posix).register_commands(registry);
    DialogService(std::make_shared<NoDialogs>(), scope, "Tolmi").register_commands(registry);
    SecretsService(std::make_shared<NoSecrets>()).register_commands(registry);

    CapabilityPermissions permissions(context->capability());
    tolmi::testing::InlineRunner runner;
    RunKey key = RunKey::generate();
    BridgeDispatcher dispatcher(registry, permissions, key, runner);

    ASSERT_EQ(registry.commands().size(), 13u);
    for (auto const& [command, entry] : registry.commands()) {
        struct Sender {
            std::string window;
            PageOrigin origin;
            bool allowed;
        };
        for (auto const& sender : { Sender { "main", PageOrigin::Host, true }, Sender { "main", PageOrigin::Foreign, false },
                 Sender { "settings", PageOrigin::Host, false } }) {
            SCOPED_TRACE(command + " from " + sender.window);
            BridgeRequest request;
            request.command = command;
            request.window_label = sender.window;
            request.origin = sender.origin;
            request.run_key = key.value();
            std::optional<BridgeResult> answer;
            dispatcher.dispatch(request, [&](BridgeResult result) { answer = std::move(result); });
            ASSERT_TRUE(answer.has_value());
            bool refused = !*answer && answer->error().message == "command " + command + " not allowed";
            EXPECT_EQ(refused, !sender.allowed);
        }
    }
}
