#pragma once

#include <string_view>

#include "bridge/CommandRegistry.h"

namespace tolmi {

struct AppContext;

// A service registered with the application builder. It contributes bridge commands once
// the context exists and may hold resources that must be released on the exit event.
class Service {
public:
    virtual ~Service() = default;
    virtual std::string_view name() const = 0;
    virtual void register_commands(CommandRegistry&, AppContext const&) = 0;
    // Runs on the main thread after the event loop ended, before the process exits.
    virtual void on_exit() { }
};

}
