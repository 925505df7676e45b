#pragma once

#include "bridge/CommandPermissions.h"
#include "context/Capability.h"

namespace tolmi {

// The application's capability as the dispatcher asks it. Holds a reference to the context's
// read-only capability, so it is as thread-safe as the capability itself.
class CapabilityPermissions final : public CommandPermissions {
public:
    explicit CapabilityPermissions(Capability const& capability)
        : m_capability(capability)
    {
    }
    bool allows(std::string_view command, std::string_view window_label, PageOrigin origin) const override
    {
        return m_capability.allows(command, window_label, origin);
    }

private:
    Capability const& m_capability;
};

}
