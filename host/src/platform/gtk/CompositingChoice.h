#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <webkit2/webkit2.h>

namespace tolmi {

// How the web view draws. WebKit composites its layers through OpenGL; without a GPU that is
// Mesa's software rasteriser, which costs a core or more for any running animation and has
// crashed the web process's GPU painting thread. Drawing without compositing is far cheaper there.
enum class Compositing {
    WebKitDefault, // a hardware renderer is there, or the user chose through WebKit's own variable
    Off,
};

// What the choice looks at, each asked only when the ones before it leave the choice open. The
// machine's own by default; tests fake them.
struct RendererProbe {
    // The process environment (getenv).
    std::function<char const*(char const*)> environment;
    // The kernel driver of the first GPU render node this process may open ("" when it cannot
    // be told), or nothing when there is none.
    std::function<std::optional<std::string>()> render_node_driver;
    // The name of the OpenGL renderer a new context gets, when one can be made. It loads the GL
    // driver (a tenth of a second or more), so it is not asked where a render node's driver is
    // known to drive a GPU.
    std::function<std::optional<std::string>()> gl_renderer;
};

RendererProbe machine_renderer_probe();

Compositing choose_compositing(RendererProbe const&);

// The kernel driver of the first render node in `devices` (the DRM device folder) that this
// process may open, as `classes` (the DRM class folder of sysfs) names it.
std::optional<std::string> render_node_driver(
    std::filesystem::path const& devices, std::filesystem::path const& classes);

// The OpenGL renderer of a surfaceless EGL context, or nothing when none can be made.
std::optional<std::string> egl_renderer_name();

// True for the names of renderers that draw on the CPU.
bool is_software_renderer(std::string const& name);

void apply_compositing(WebKitSettings*, Compositing);

}
