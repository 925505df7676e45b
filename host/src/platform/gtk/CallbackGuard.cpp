#include "platform/gtk/CallbackGuard.h"

#include <mutex>

#include <gtk/gtk.h>

namespace tolmi {

namespace {

std::mutex g_failure_lock;
std::exception_ptr g_failure; // guarded by g_failure_lock

gboolean end_main_loop(gpointer)
{
    // Also queued from a callback that runs after the loop has ended, while the last events drain.
    if (gtk_main_level() > 0)
        gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}

void keep_callback_failure(std::exception_ptr failure) noexcept
{
    {
        std::lock_guard lock(g_failure_lock);
        if (!g_failure)
            g_failure = std::move(failure);
    }
    // Queued, not called: the callback may run on another thread.
    g_idle_add_full(G_PRIORITY_HIGH, end_main_loop, nullptr, nullptr);
}

std::exception_ptr take_callback_failure() noexcept
{
    std::lock_guard lock(g_failure_lock);
    return std::exchange(g_failure, nullptr);
}

}
