#include <iostream>
#include <optional>

#include <gtk/gtk.h>

#include "context/AppContext.h"
#include "platform/Application.h"
#include "platform/gtk/CallbackGuard.h"
#include "platform/gtk/FatalLog.h"
#include "platform/gtk/MainWindow.h"

namespace tolmi {

namespace {

// GTK 3 on the main thread: the window "main" is created on the loop's first turn and the loop
// ends when it is destroyed.
class GtkPlatformApplication final : public Application {
public:
    explicit GtkPlatformApplication(PlatformOptions options)
        : m_options(options)
    {
    }

    std::expected<void, RunFailure> run(AppContext const& context, CommandRegistry const& commands) override
    {
        end_run_on_fatal_log();
        if (!gtk_init_check(nullptr, nullptr))
            return std::unexpected(RunFailure { RunStage::BeforeLoop, Error { ErrorCode::Unavailable, "cannot open the display" } });
        if (context.config.windows.empty())
            return std::unexpected(RunFailure { RunStage::BeforeLoop, Error { ErrorCode::FailedPrecondition, "no window is configured" } });

        m_context = &context;
        m_commands = &commands;
        g_idle_add_full(G_PRIORITY_HIGH, guarded<on_first_turn>, this, nullptr);
        gtk_main();
        m_window.reset();
        // Let the web view's last tasks finish before the process ends.
        while (gtk_events_pending())
            gtk_main_iteration_do(FALSE);
        // A callback that failed ended the loop; its failure goes on from here to main.
        if (auto failure = take_callback_failure())
            std::rethrow_exception(failure);
        if (m_failure)
            return std::unexpected(*m_failure);
        return {};
    }

private:
    static gboolean on_first_turn(gpointer self)
    {
        auto* app = static_cast<GtkPlatformApplication*>(self);
        auto window = MainWindow::create(*app->m_context, *app->m_commands, app->m_options);
        if (!window) {
            app->m_failure = RunFailure { RunStage::Setup, window.error() };
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        }
        app->m_window = std::move(*window);
        g_signal_connect(app->m_window->window(), "destroy", G_CALLBACK(guarded<on_destroy>), app);
        return G_SOURCE_REMOVE;
    }

    static void on_destroy(GtkWidget*, gpointer)
    {
        // After a failed callback ended the loop, the window goes once the loop is over.
        if (gtk_main_level() > 0)
            gtk_main_quit();
    }

    PlatformOptions m_options;
    AppContext const* m_context { nullptr };
    CommandRegistry const* m_commands { nullptr };
    std::unique_ptr<MainWindow> m_window;
    std::optional<RunFailure> m_failure;
};

}

std::unique_ptr<Application> create_platform_application(PlatformOptions options)
{
    return std::make_unique<GtkPlatformApplication>(options);
}

}
