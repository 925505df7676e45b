#include "platform/gtk/FatalLog.h"

#include <cstring>
#include <mutex>
#include <string_view>

#include <glib.h>
#include <unistd.h>

#include "base/RunFailure.h"

namespace tolmi {

namespace {

std::string_view message_of(GLogField const* fields, gsize count)
{
    for (gsize i = 0; i < count; ++i) {
        if (std::strcmp(fields[i].key, "MESSAGE") != 0 || !fields[i].value)
            continue;
        auto const* text = static_cast<char const*>(fields[i].value);
        return fields[i].length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(fields[i].length));
    }
    return "a fatal error that carries no text";
}

void write_all(std::string_view text)
{
    while (!text.empty()) {
        auto written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

GLogWriterOutput write_log(GLogLevelFlags level, GLogField const* fields, gsize count, gpointer data)
{
    if (!(level & G_LOG_LEVEL_ERROR))
        return g_log_writer_default(level, fields, count, data);
    // The process is about to end, maybe out of memory, maybe with another thread halfway
    // through its work: no allocation, stream, lock or exit handler, only the line and the code.
    write_all(stopped_prefix);
    write_all(message_of(fields, count));
    write_all("\n");
    ::_exit(exit_code_failure);
}

}

void end_run_on_fatal_log()
{
    static std::once_flag installed;
    std::call_once(installed, [] { g_log_set_writer_func(write_log, nullptr, nullptr); });
}

}
