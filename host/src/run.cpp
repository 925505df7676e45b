#include "run.h"

#include <cstring>
#include <exception>
#include <iostream>
#include <optional>

#include <pthread.h>

#include "assets/EmbeddedAssets.h"
#include "platform/AudioEncoder.h"
#include "platform/Dialogs.h"
#include "platform/KnownFolders.h"
#include "platform/PathRules.h"
#include "platform/SecretStore.h"
#include "platform/SystemAudioSource.h"
#include "services/dialog/DialogService.h"
#include "services/fs/FsService.h"
#include "services/media/MediaService.h"
#include "services/path/PathService.h"
#include "services/secrets/SecretsService.h"
#include "services/sql/SqlService.h"

namespace tolmi {

namespace {

struct ThreadStart {
    std::function<void()> body;
    std::string name;
};

void* thread_entry(void* argument)
{
    auto* start = static_cast<ThreadStart*>(argument);
    pthread_setname_np(pthread_self(), start->name.c_str());
    start->body();
    return nullptr;
}

}

std::vector<std::filesystem::path> scope_folder_paths(FileScope const& scope, KnownFolders const& folders)
{
    std::vector<std::filesystem::path> paths;
    for (auto folder : scope.allowed) {
        switch (folder) {
        case ScopeFolder::AppData:
            paths.push_back(folders.app_data);
            break;
        case ScopeFolder::Documents:
            paths.push_back(folders.documents);
            break;
        case ScopeFolder::Desktop:
            paths.push_back(folders.desktop);
            break;
        case ScopeFolder::Downloads:
            paths.push_back(folders.downloads);
            break;
        }
    }
    return paths;
}

AppBuilder default_app_builder(AppContext const& context, std::size_t sql_answers_in_flight)
{
    // What the services may reach and how they name things comes from the context alone: the
    // folders named after its identifier, the file scope of its capability, its product name
    // as the message box's title. A folder that cannot be resolved allows nothing.
    auto const& identifier = context.config.identifier;
    auto folders = resolve_known_folders(identifier).value_or(KnownFolders {});
    auto file_scope = std::make_shared<FileScopeGuard>(scope_folder_paths(context.capability().file_scope, folders));
    return AppBuilder {}
        .with_service(std::make_unique<SqlService>(folders, PoolLimits {}, sql_answers_in_flight))
        .with_service(std::make_unique<FsService>(file_scope, std::vector { folders.app_data }))
        .with_service(std::make_unique<DialogService>(create_platform_dialogs(), file_scope, context.config.product_name))
        .with_service(std::make_unique<PathService>(folders, native_path_flavor()))
        .with_service(std::make_unique<SecretsService>(create_platform_secret_store(identifier, folders.app_data)))
        .with_service(std::make_unique<MediaService>(create_platform_audio_encoder_factory(), create_platform_system_audio_source()));
}

Result<void> run_on_sized_thread(std::string_view name, std::size_t stack_size, std::function<void()> body)
{
    pthread_attr_t attributes;
    if (int rc = pthread_attr_init(&attributes); rc != 0)
        return make_error(ErrorCode::Unavailable, std::strerror(rc));
    // Set explicitly so that no run-time default or environment setting changes it.
    int rc = pthread_attr_setstacksize(&attributes, stack_size);
    ThreadStart start { std::move(body), std::string(name.substr(0, 15)) };
    pthread_t thread {};
    if (rc == 0)
        rc = pthread_create(&thread, &attributes, thread_entry, &start);
    pthread_attr_destroy(&attributes);
    if (rc != 0)
        return make_error(ErrorCode::Unavailable, std::strerror(rc));
    pthread_join(thread, nullptr);
    return {};
}

RunSeams default_run_seams(PlatformOptions options)
{
    RunSeams seams;
    seams.assets = embedded_asset_map;
    seams.create_context = create_app_context;
    seams.start_thread = run_on_sized_thread;
    seams.make_application = [options] { return create_platform_application(options); };
    seams.make_builder = [](AppContext const& context) { return default_app_builder(context); };
    return seams;
}

void run()
{
    run(default_run_seams(PlatformOptions {}));
}

void run(RunSeams const& seams)
{
    AssetMap assets = seams.assets();

    std::optional<Result<AppContext>> result;
    auto started = seams.start_thread(context_thread_name, context_thread_stack_size, [&] {
        try {
            result = seams.create_context(assets);
        } catch (std::exception const& e) {
            result = make_error(ErrorCode::Internal, e.what());
        }
    });
    if (!started)
        throw StartupFailure("unable to create thread with 8MiB stack: " + started.error().message);
    if (!result || !*result) {
        std::string why = result ? result->error().message : "it ended without a result";
        std::cerr << "thread '" << context_thread_name << "' failed: " << why << '\n';
        throw StartupFailure("the generated application context failed during its creation");
    }
    AppContext const context = std::move(**result);

    // The services are built from the context, so that what the capability says is what they allow.
    AppBuilder builder = seams.make_builder(context);
    CommandRegistry registry;
    for (auto& service : builder.services())
        service->register_commands(registry, context);

    auto application = seams.make_application();
    std::expected<void, RunFailure> ran;
    std::exception_ptr escaped; // a failure inside the loop, taken on to main after the exit work
    try {
        ran = application->run(context, registry);
    } catch (...) {
        escaped = std::current_exception();
    }
    // The loop has ended (or never started): services release what they hold, the SQL
    // service its connection pools, before the process ends.
    for (auto& service : builder.services())
        service->on_exit();
    if (escaped)
        std::rethrow_exception(escaped);
    if (!ran) {
        if (ran.error().stage == RunStage::BeforeLoop)
            throw StartupFailure("error while running Tolmi: " + ran.error().error.message);
        throw StartupFailure("failed to set up the application: " + ran.error().error.message);
    }
}

int run_main_routine(std::function<void()> const& main_routine)
{
    try {
        main_routine();
        return 0;
    } catch (StartupFailure const& failure) {
        std::cerr << failure.what() << '\n';
    } catch (std::exception const& e) {
        std::cerr << stopped_prefix << e.what() << '\n';
    } catch (...) {
        std::cerr << stopped_prefix << "a failure that carries no text\n";
    }
    return exit_code_failure;
}

}
