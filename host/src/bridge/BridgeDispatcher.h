#pragma once

#include "bridge/BridgeRequest.h"
#include "bridge/CommandPermissions.h"
#include "bridge/CommandRegistry.h"
#include "bridge/RunKey.h"
#include "bridge/TaskRunner.h"

namespace tolmi {

enum class DispatchOutcome {
    Dropped,  // no run key: nothing is answered, ever
    Accepted, // the reply callback will be called exactly once
};

// Handles one page request: run key, then the command's existence, then the capability, then
// the command on its thread (an inline command before `dispatch` returns). Holds only
// references to objects that outlive it and are read-only after start-up, so `dispatch` may be
// called from any thread.
class BridgeDispatcher {
public:
    BridgeDispatcher(CommandRegistry const& registry, CommandPermissions const& permissions, RunKey key,
        TaskRunner& runner);

    DispatchOutcome dispatch(BridgeRequest request, ReplyCallback reply) const;

    RunKey const& run_key() const { return m_key; }

private:
    CommandRegistry const& m_registry;
    CommandPermissions const& m_permissions;
    RunKey m_key;
    TaskRunner& m_runner;
};

}
