#include "bridge/BridgeDispatcher.h"

#include <atomic>
#include <exception>
#include <memory>

namespace tolmi {

namespace {

// A handler promises one answer, but a faulty one must not settle the page's promise twice
// or answer after its own failure was reported.
ReplyCallback answer_once(ReplyCallback reply)
{
    auto answered = std::make_shared<std::atomic<bool>>(false);
    return [answered, reply = std::move(reply)](BridgeResult result) {
        if (!answered->exchange(true))
            reply(std::move(result));
    };
}

void run_handler(CommandHandler const& handler, BridgeRequest const& request, ReplyCallback const& reply)
{
    // The one last-resort catch of the host: an escaped exception becomes the request's error.
    try {
        handler(request, reply);
    } catch (std::exception const&) {
        reply(make_error(ErrorCode::Internal, "command " + request.command + " failed unexpectedly"));
    } catch (...) {
        reply(make_error(ErrorCode::Internal, "command " + request.command + " failed unexpectedly"));
    }
}

}

BridgeDispatcher::BridgeDispatcher(CommandRegistry const& registry, CommandPermissions const& permissions,
    RunKey key, TaskRunner& runner)
    : m_registry(registry)
    , m_permissions(permissions)
    , m_key(std::move(key))
    , m_runner(runner)
{
}

DispatchOutcome BridgeDispatcher::dispatch(BridgeRequest request, ReplyCallback reply) const
{
    if (!m_key.matches(request.run_key))
        return DispatchOutcome::Dropped;

    auto once = answer_once(std::move(reply));
    auto const* entry = m_registry.find(request.command);
    if (!entry) {
        once(make_error(ErrorCode::NotFound, "command " + request.command + " not found"));
        return DispatchOutcome::Accepted;
    }
    if (!m_permissions.allows(request.command, request.window_label, request.origin)) {
        once(make_error(ErrorCode::PermissionDenied, "command " + request.command + " not allowed"));
        return DispatchOutcome::Accepted;
    }

    if (entry->thread == CommandThread::Inline) {
        run_handler(entry->handler, request, once);
        return DispatchOutcome::Accepted;
    }
    auto task = [entry, request = std::move(request), once = std::move(once)]() { run_handler(entry->handler, request, once); };
    if (entry->thread == CommandThread::Main)
        m_runner.post_main(std::move(task));
    else
        m_runner.post_worker(std::move(task));
    return DispatchOutcome::Accepted;
}

}
