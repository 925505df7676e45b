#pragma once

#include <functional>
#include <map>
#include <string>

#include "bridge/BridgeRequest.h"

namespace tolmi {

// Which thread a command's handler is started on. Worker commands never touch GTK;
// main-thread commands (dialogs) must not block the event loop. Inline commands run where the
// request is dispatched (the main thread, in the window): they only check their arguments and
// hand the work to a thread of their own without waiting for it (the SQL statements go to their
// connection's worker), so a trip through the worker pool would add a thread hand-off to every
// request and nothing else.
enum class CommandThread {
    Worker,
    Main,
    Inline,
};

using ReplyCallback = std::function<void(BridgeResult)>;
// A handler answers exactly once, on any thread; the transport marshals the reply back.
using CommandHandler = std::function<void(BridgeRequest const&, ReplyCallback)>;

struct CommandEntry {
    CommandHandler handler;
    CommandThread thread { CommandThread::Worker };
};

// Filled once at start-up by the services, then read-only: safe to read from any thread
// without a lock after the event loop starts.
class CommandRegistry {
public:
    void add(std::string name, CommandHandler handler, CommandThread thread = CommandThread::Worker)
    {
        m_commands.insert_or_assign(std::move(name), CommandEntry { std::move(handler), thread });
    }

    CommandEntry const* find(std::string const& name) const
    {
        auto it = m_commands.find(name);
        return it == m_commands.end() ? nullptr : &it->second;
    }

    std::map<std::string, CommandEntry> const& commands() const { return m_commands; }

private:
    std::map<std::string, CommandEntry> m_commands;
};

}
