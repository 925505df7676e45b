#pragma once

#include <string_view>

#include "bridge/BridgeRequest.h"

namespace tolmi {

// What the dispatcher asks before it runs a command: may this window, on a page of this
// origin, send this command? The application's capability answers it. Implementations are
// read-only after start-up and must be safe to call from any thread.
class CommandPermissions {
public:
    virtual ~CommandPermissions() = default;
    virtual bool allows(std::string_view command, std::string_view window_label, PageOrigin origin) const = 0;
};

}
