#include "platform/Application.h"

namespace tolmi {

namespace {

// The window layer of this build: the web view it would place in the window "main" cannot be
// built here, so the application reports that at once, as a failed set-up, before any window
// exists. Everything up to it (services, the context thread, the context) runs as shipped.
class WindowsApplication final : public Application {
public:
    std::expected<void, RunFailure> run(AppContext const&, CommandRegistry const&) override
    {
        return std::unexpected(RunFailure {
            RunStage::Setup, Error { ErrorCode::Unavailable, std::string(web_view_unavailable) } });
    }

    static constexpr std::string_view web_view_unavailable = "the web view layer is not available in this build";
};

}

std::unique_ptr<Application> create_platform_application(PlatformOptions)
{
    return std::make_unique<WindowsApplication>();
}

}
