#include "BridgeTestSupport.h"

#include "services/dialog/DialogService.h"
#include "services/fs/FsService.h"

using namespace tolmi;
using tolmi::testing::call;
using tolmi::testing::error_text;
namespace fs = std::filesystem;

namespace {

// Answers the save dialog with a preset choice and records what was asked.
class ScriptedDialogs final : public Dialogs {
public:
    void show_save(SaveDialogOptions options, std::function<void(std::optional<fs::path>)> done) override
    {
        save_options = std::move(options);
        done(choice);
    }
    void show_message(std::string title, std::string message, std::function<void()> done) override
    {
        messages.emplace_back(std::move(title), std::move(message));
        done();
    }

    std::optional<fs::path> choice;
    SaveDialogOptions save_options;
    std::vector<std::pair<std::string, std::string>> messages;
};

struct DialogFixture {
    DialogFixture()
    {
        docs = tree.make_dirs("Documents");
        elsewhere = tree.make_dirs("elsewhere");
        auto scope = std::make_shared<FileScopeGuard>(std::vector<fs::path> { docs });
        DialogService(dialogs, scope, "Tolmi").register_commands(registry);
        FsService(scope).register_commands(registry);
    }
    tolmi::testing::TempTree tree;
    fs::path docs, elsewhere;
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    CommandRegistry registry;
};

std::vector<std::uint8_t> text_bytes(std::string const& text)
{
    return { text.begin(), text.end() };
}

}

TEST(DialogService, CommandsRunOnTheMainThread)
{
    DialogFixture f;
    EXPECT_EQ(f.registry.find("dialog.save")->thread, CommandThread::Main);
    EXPECT_EQ(f.registry.find("dialog.message")->thread, CommandThread::Main);
}

TEST(DialogService, AConfirmedSaveAddsOnlyTheChosenFile)
{
    DialogFixture f;
    auto chosen = f.elsewhere / "transcription-42.txt";
    f.dialogs->choice = chosen;
    nlohmann::json options = { { "defaultPath", "transcription-42.txt" },
        { "filters", { { { "name", "Text Files" }, { "extensions", { "txt" } } }, { { "name", "All" }, { "extensions", { "*" } } } } } };
    auto answer = call(f.registry, "dialog.save", { { "options", options } });
    EXPECT_EQ(answer->value, chosen.string());
    EXPECT_EQ(f.dialogs->save_options.default_path, "transcription-42.txt");
    ASSERT_EQ(f.dialogs->save_options.filters.size(), 2u);
    EXPECT_EQ(f.dialogs->save_options.filters[0].name, "Text Files");
    EXPECT_EQ(f.dialogs->save_options.filters[0].extensions, std::vector<std::string> { "txt" });

    EXPECT_TRUE(call(f.registry, "fs.write_text_file", { { "path", chosen.string() } }, text_bytes("hello")));
    auto neighbour = f.elsewhere / "other.txt";
    EXPECT_EQ(error_text(call(f.registry, "fs.write_text_file", { { "path", neighbour.string() } }, text_bytes("x"))),
        "forbidden path: \"" + neighbour.string() + "\"");
    EXPECT_FALSE(fs::exists(neighbour));
}

TEST(DialogService, ACancelledSaveAnswersNullAndAddsNothing)
{
    DialogFixture f;
    f.dialogs->choice.reset();
    EXPECT_TRUE(call(f.registry, "dialog.save", { { "options", { { "defaultPath", "a.txt" } } } })->value.is_null());
    // Options of the wrong form still open the dialog with what can be used.
    EXPECT_TRUE(call(f.registry, "dialog.save", { { "options", { { "filters", "txt" } } } })->value.is_null());
    EXPECT_TRUE(f.dialogs->save_options.filters.empty());
    // A relative answer is no usable choice either.
    f.dialogs->choice = fs::path("relative.txt");
    EXPECT_TRUE(call(f.registry, "dialog.save", nlohmann::json::object())->value.is_null());
    EXPECT_EQ(error_text(call(f.registry, "fs.exists", { { "path", (f.elsewhere / "a.txt").string() } })),
        "forbidden path: \"" + (f.elsewhere / "a.txt").string() + "\"");
}

TEST(DialogService, MessageShowsTheTextUnderTheProductName)
{
    DialogFixture f;
    EXPECT_TRUE(call(f.registry, "dialog.message", { { "message", "Please add a model with an API key in Settings first." } })
                    ->value.is_null());
    EXPECT_TRUE(call(f.registry, "dialog.message", nlohmann::json::object()));
    ASSERT_EQ(f.dialogs->messages.size(), 2u);
    EXPECT_EQ(f.dialogs->messages[0],
        (std::pair<std::string, std::string> { "Tolmi", "Please add a model with an API key in Settings first." }));
    EXPECT_EQ(f.dialogs->messages[1].second, "");
}
