#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <vector>

#include "BridgeTestSupport.h"
#include "assets/EmbeddedAssets.h"
#include "run.h"

using namespace tolmi;

namespace {

// Records what happened to the services, in order.
struct Journal {
    std::vector<std::string> events;
};

class RecordingService final : public Service {
public:
    RecordingService(std::string name, Journal& journal)
        : m_name(std::move(name))
        , m_journal(journal)
    {
    }
    std::string_view name() const override { return m_name; }
    void register_commands(CommandRegistry&, AppContext const&) override { m_journal.events.push_back("register " + m_name); }
    void on_exit() override { m_journal.events.push_back("exit " + m_name); }

private:
    std::string m_name;
    Journal& m_journal;
};

class FakeApplication final : public Application {
public:
    FakeApplication(Journal& journal, std::optional<RunFailure> failure)
        : m_journal(journal)
        , m_failure(std::move(failure))
    {
    }
    std::expected<void, RunFailure> run(AppContext const& context, CommandRegistry const&) override
    {
        m_journal.events.push_back("run " + context.main_window().label);
        if (m_failure)
            return std::unexpected(*m_failure);
        return {};
    }

private:
    Journal& m_journal;
    std::optional<RunFailure> m_failure;
};

// A platform whose event loop ends with a failure that a callback raised.
class FailingLoopApplication final : public Application {
public:
    FailingLoopApplication(Journal& journal, std::function<void()> fail)
        : m_journal(journal)
        , m_fail(std::move(fail))
    {
    }
    std::expected<void, RunFailure> run(AppContext const&, CommandRegistry const&) override
    {
        m_journal.events.push_back("loop fails");
        m_fail();
        return {};
    }

private:
    Journal& m_journal;
    std::function<void()> m_fail;
};

RunSeams seams_for(Journal& journal, std::optional<RunFailure> failure = std::nullopt)
{
    RunSeams seams = default_run_seams(PlatformOptions {});
    seams.make_builder = [&journal](AppContext const&) {
        return AppBuilder {}
            .with_service(std::make_unique<RecordingService>("sql", journal))
            .with_service(std::make_unique<RecordingService>("fs", journal))
            .with_service(std::make_unique<RecordingService>("dialog", journal));
    };
    seams.make_application = [&journal, failure] { return std::make_unique<FakeApplication>(journal, failure); };
    return seams;
}

struct Outcome {
    int exit_code;
    std::string error_output;
};

Outcome start(RunSeams const& seams)
{
    ::testing::internal::CaptureStderr();
    int code = run_main_routine([&] { run(seams); });
    return { code, ::testing::internal::GetCapturedStderr() };
}

TEST(Run, ClosingTheWindowEndsWithZeroAfterTheServicesFinished)
{
    Journal journal;
    auto outcome = start(seams_for(journal));
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.error_output, "");
    EXPECT_EQ(journal.events, (std::vector<std::string> { "register sql", "register fs", "register dialog", "run main",
                                  "exit sql", "exit fs", "exit dialog" }));
}

TEST(Run, BuildsTheContextOnAThreadWithAnEightMebibyteStack)
{
    Journal journal;
    RunSeams seams = seams_for(journal);
    std::size_t stack = 0;
    char name[16] = {};
    bool other_thread = false;
    pthread_t const main_thread = pthread_self();
    seams.create_context = [&](AssetMap assets) {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
        pthread_getname_np(pthread_self(), name, sizeof name);
        other_thread = !pthread_equal(pthread_self(), main_thread);
        return create_app_context(assets);
    };
    EXPECT_EQ(start(seams).exit_code, 0);
    EXPECT_TRUE(other_thread);
    EXPECT_EQ(stack, 8'388'608u);
    EXPECT_STREQ(name, "app-context-gen");
}

TEST(Run, EveryStartUpFailureEndsWith101AndItsText)
{
    struct Case {
        char const* what;
        std::function<void(RunSeams&)> break_it;
        std::string error_output;
        std::vector<std::string> events;
    };
    std::vector<Case> const cases {
        { "the thread cannot start",
            [](RunSeams& s) {
                s.start_thread = [](std::string_view, std::size_t, std::function<void()>) -> Result<void> {
                    return make_error(ErrorCode::Unavailable, "Resource temporarily unavailable");
                };
            },
            "unable to create thread with 8MiB stack: Resource temporarily unavailable\n", {} },
        { "the context fails",
            [](RunSeams& s) {
                s.create_context = [](AssetMap) -> Result<AppContext> {
                    return make_error(ErrorCode::InvalidArgument, "invalid semantic version \"x\"");
                };
            },
            "thread 'app-context-gen' failed: invalid semantic version \"x\"\n"
            "the generated application context failed during its creation\n",
            {} },
        { "the context throws",
            [](RunSeams& s) { s.create_context = [](AssetMap) -> Result<AppContext> { throw std::runtime_error("boom"); }; },
            "thread 'app-context-gen' failed: boom\nthe generated application context failed during its creation\n", {} },
    };
    for (auto const& c : cases) {
        Journal journal;
        RunSeams seams = seams_for(journal);
        c.break_it(seams);
        auto outcome = start(seams);
        EXPECT_EQ(outcome.exit_code, 101) << c.what;
        EXPECT_EQ(outcome.error_output, c.error_output) << c.what;
        // No service was started and no window was made.
        EXPECT_EQ(journal.events, c.events) << c.what;
    }
}

TEST(Run, APlatformFailureEndsWith101AfterTheServicesFinished)
{
    struct Case {
        RunStage stage;
        std::string error_output;
    };
    Case const cases[] = {
        { RunStage::BeforeLoop, "error while running Tolmi: cannot open the display\n" },
        { RunStage::Setup, "failed to set up the application: cannot open the display\n" },
    };
    for (auto const& c : cases) {
        Journal journal;
        auto outcome = start(seams_for(journal, RunFailure { c.stage, Error { ErrorCode::Unavailable, "cannot open the display" } }));
        EXPECT_EQ(outcome.exit_code, 101);
        EXPECT_EQ(outcome.error_output, c.error_output);
        EXPECT_EQ(journal.events.back(), "exit dialog");
    }
}

TEST(Run, AFailureInsideTheLoopEndsWith101WithItsTextAfterTheServicesFinished)
{
    struct Case {
        char const* what;
        std::function<void()> fail;
        std::string error_output;
    };
    Case const cases[] = {
        { "an exception", [] { throw std::runtime_error("cannot read the request"); },
            "Tolmi stopped: cannot read the request\n" },
        { "anything else thrown", [] { throw 7; }, "Tolmi stopped: a failure that carries no text\n" },
    };
    for (auto const& c : cases) {
        Journal journal;
        RunSeams seams = seams_for(journal);
        seams.make_application = [&journal, &c] { return std::make_unique<FailingLoopApplication>(journal, c.fail); };
        auto outcome = start(seams);
        EXPECT_EQ(outcome.exit_code, 101) << c.what;
        EXPECT_EQ(outcome.error_output, c.error_output) << c.what;
        EXPECT_EQ(journal.events, (std::vector<std::string> { "register sql", "register fs", "register dialog", "loop fails",
                                      "exit sql", "exit fs", "exit dialog" }))
            << c.what;
    }
}

TEST(Run, TheShippedBuilderRegistersSqlFileSystemAndDialogFirst)
{
    auto context = create_app_context(embedded_asset_map());
    ASSERT_TRUE(context);
    AppBuilder builder = default_app_builder(*context);
    ASSERT_GE(builder.services().size(), 3u);
    EXPECT_EQ(builder.services()[0]->name(), "sql");
    EXPECT_EQ(builder.services()[1]->name(), "fs");
    EXPECT_EQ(builder.services()[2]->name(), "dialog");
}

TEST(Run, TheShippedServicesAllowWhatTheContextSays)
{
    // Another identifier and a file scope of Documents alone: the services follow the context.
    auto context = create_app_context(embedded_asset_map());
    ASSERT_TRUE(context);
    context->config.identifier = "org.example.scoped";
    context->authority.capability.file_scope.allowed = { ScopeFolder::Documents };
    auto folders = resolve_known_folders("org.example.scoped");
    ASSERT_TRUE(folders);

    AppBuilder builder = default_app_builder(*context);
    CommandRegistry registry;
    for (auto& service : builder.services())
        service->register_commands(registry, *context);

    auto data = tolmi::testing::call(registry, "path.resolve_directory", { { "directory", 14 } });
    ASSERT_TRUE(data) << tolmi::testing::error_text(data);
    EXPECT_EQ(data->value, folders->app_data.string());
    EXPECT_TRUE(folders->app_data.string().ends_with("/org.example.scoped"));

    auto inside = (folders->documents / "tolmi-run-test-absent").string();
    EXPECT_EQ(tolmi::testing::call(registry, "fs.exists", { { "path", inside } })->value, false);
    for (auto const& outside : { folders->downloads, folders->desktop, folders->app_data }) {
        auto path = (outside / "tolmi-run-test-absent").string();
        EXPECT_EQ(tolmi::testing::error_text(tolmi::testing::call(registry, "fs.exists", { { "path", path } })), "forbidden path: \"" + path + "\"");
    }
}

TEST(Run, TheBuilderIsMadeFromTheFinishedContext)
{
    Journal journal;
    RunSeams seams = seams_for(journal);
    std::string identifier;
    seams.make_builder = [&](AppContext const& context) {
        identifier = context.config.identifier;
        return AppBuilder {};
    };
    EXPECT_EQ(start(seams).exit_code, 0);
    EXPECT_EQ(identifier, "com.tolmi.app");
}

TEST(SizedThread, ReportsTheSystemsReasonWhenTheStackCannotBeHad)
{
    bool ran = false;
    // Far beyond what the address space can give.
    auto started = run_on_sized_thread("too-big", std::size_t { 1 } << 62, [&] { ran = true; });
    ASSERT_FALSE(started);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(started.error().message.empty());
}

}
