#pragma once

#include <expected>
#include <memory>

#include "bridge/CommandRegistry.h"
#include "base/Error.h"

namespace tolmi {

struct AppContext;

// Whether the host lets a WebDriver session drive its window. Only the automation test build
// turns it on; the shipped executable has no switch for it.
enum class AutomationMode {
    Off,
    On,
};

struct PlatformOptions {
    AutomationMode automation { AutomationMode::Off };
};

// Where running the application failed.
enum class RunStage {
    BeforeLoop, // the platform could not start (no display, ...)
    Setup,      // the window or its web view could not be created on the loop's first turn
};

struct RunFailure {
    RunStage stage { RunStage::BeforeLoop };
    Error error;
};

// The desktop platform: creates the windows that the context lists on the first turn of the
// event loop, serves the embedded front end to their web views and runs the loop on the
// calling thread until the last window is closed. Lives on the main thread only.
class Application {
public:
    virtual ~Application() = default;
    virtual std::expected<void, RunFailure> run(AppContext const&, CommandRegistry const&) = 0;
};

std::unique_ptr<Application> create_platform_application(PlatformOptions);

}
