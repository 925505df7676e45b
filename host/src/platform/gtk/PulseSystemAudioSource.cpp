#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <glib.h>

#include "platform/SystemAudioSource.h"

namespace tolmi {

namespace {

// The web view lists no monitor source of the sound server, but it does list a remapped
// source, so the default output's monitor is offered through one under a name of ours.
constexpr char const* source_name = "tolmi_system_audio";
constexpr char const* source_label = "Tolmi System Audio";

struct CommandOutput {
    bool ok { false };
    std::string out;
};

// Runs pactl (PulseAudio's, or PipeWire's sound server through it) with fixed arguments and no
// shell in between.
CommandOutput run_pactl(std::vector<std::string> const& arguments)
{
    std::vector<gchar*> argv;
    argv.push_back(const_cast<gchar*>("pactl"));
    for (auto const& argument : arguments)
        argv.push_back(const_cast<gchar*>(argument.c_str()));
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gint status = 0;
    GError* error = nullptr;
    bool spawned = g_spawn_sync(nullptr, argv.data(), nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr, &out, nullptr,
        &status, &error);
    CommandOutput result;
    if (!spawned) {
        g_error_free(error);
        return result;
    }
    result.out = out ? out : "";
    g_free(out);
    result.ok = g_spawn_check_wait_status(status, nullptr);
    return result;
}

bool source_exists()
{
    auto listed = run_pactl({ "list", "short", "sources" });
    if (!listed.ok)
        return false;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, name;
        fields >> index >> name;
        if (name == source_name)
            return true;
    }
    return false;
}

// Thread-safe through one mutex around the whole of ensure and release.
class PulseSystemAudioSource final : public SystemAudioSource {
public:
    Result<std::optional<std::string>> ensure() override
    {
        std::lock_guard lock(m_mutex);
        if (source_exists())
            return std::optional<std::string>(source_label);
        auto loaded = run_pactl({ "load-module", "module-remap-source", std::string("source_name=") + source_name,
            "master=@DEFAULT_MONITOR@",
            // pactl joins its arguments into one text, which the server splits again: quoted twice.
            std::string("source_properties=\"device.description='") + source_label + "'\"" });
        if (!loaded.ok)
            return std::optional<std::string>(); // no sound server, or no output to listen to
        m_modules.push_back(loaded.out.substr(0, loaded.out.find_first_of("\r\n")));
        return std::optional<std::string>(source_label);
    }

    void release() override
    {
        std::lock_guard lock(m_mutex);
        for (auto const& module : m_modules)
            run_pactl({ "unload-module", module });
        m_modules.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_modules; // the modules this run loaded
};

}

std::unique_ptr<SystemAudioSource> create_platform_system_audio_source()
{
    return std::make_unique<PulseSystemAudioSource>();
}

}
