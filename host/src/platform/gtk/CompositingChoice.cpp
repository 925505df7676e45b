#include "platform/gtk/CompositingChoice.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <fcntl.h>
#include <unistd.h>

namespace tolmi {

namespace {

constexpr char const* drm_devices = "/dev/dri";
constexpr char const* drm_classes = "/sys/class/drm";

// WebKit reads these itself: set, they decide, whatever the value.
constexpr std::array<char const*, 2> webkit_compositing_variables { "WEBKIT_DISABLE_COMPOSITING_MODE",
    "WEBKIT_FORCE_COMPOSITING_MODE" };

// Kernel drivers of GPUs that Mesa or the vendor's own GL drives in hardware. Any other render
// node (a virtual GPU whose 3D may be off, a GEM-only device) leaves the GL renderer to decide.
constexpr std::array<std::string_view, 15> gpu_drivers { "i915", "xe", "amdgpu", "radeon", "nouveau", "nvidia",
    "nvidia-drm", "msm", "panfrost", "panthor", "lima", "v3d", "vc4", "etnaviv", "asahi" };

constexpr unsigned gl_renderer_name = 0x1F01; // GL_RENDERER

}

RendererProbe machine_renderer_probe()
{
    return RendererProbe {
        [](char const* name) -> char const* { return std::getenv(name); },
        [] { return render_node_driver(drm_devices, drm_classes); },
        egl_renderer_name,
    };
}

Compositing choose_compositing(RendererProbe const& probe)
{
    for (char const* variable : webkit_compositing_variables)
        if (probe.environment(variable))
            return Compositing::WebKitDefault;
    auto driver = probe.render_node_driver();
    if (driver && std::find(gpu_drivers.begin(), gpu_drivers.end(), *driver) != gpu_drivers.end())
        return Compositing::WebKitDefault;
    // Without a render node the GL may still reach a GPU another way (a vendor's driver with
    // device files of its own): the renderer decides then too, and none at all means no GPU.
    // With a render node, no renderer at all leaves the node trusted.
    auto renderer = probe.gl_renderer();
    if (!renderer)
        return driver ? Compositing::WebKitDefault : Compositing::Off;
    return is_software_renderer(*renderer) ? Compositing::Off : Compositing::WebKitDefault;
}

std::optional<std::string> render_node_driver(
    std::filesystem::path const& devices, std::filesystem::path const& classes)
{
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator(devices, error)) {
        std::string name = entry.path().filename().string();
        if (!name.starts_with("renderD"))
            continue;
        int fd = open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            continue;
        close(fd);
        auto driver = std::filesystem::read_symlink(classes / name / "device" / "driver", error);
        return error ? std::string() : driver.filename().string();
    }
    return std::nullopt;
}

std::optional<std::string> egl_renderer_name()
{
    EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr))
        return std::nullopt;
    std::optional<std::string> name;
    EGLint const attributes[] = { EGL_CONTEXT_MAJOR_VERSION, 2, EGL_NONE };
    if (eglBindAPI(EGL_OPENGL_ES_API)) {
        EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
        if (context != EGL_NO_CONTEXT) {
            if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
                using GetString = unsigned char const* (*)(unsigned);
                auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
                if (auto const* text = get_string ? get_string(gl_renderer_name) : nullptr)
                    name = reinterpret_cast<char const*>(text);
                eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            }
            eglDestroyContext(display, context);
        }
    }
    eglTerminate(display);
    return name;
}

bool is_software_renderer(std::string const& name)
{
    // Mesa's rasterisers (also behind zink on lavapipe) and the other CPU renderers in use.
    static constexpr std::array<std::string_view, 5> software { "llvmpipe", "softpipe", "swrast", "Software Rasterizer",
        "SwiftShader" };
    for (auto word : software)
        if (name.find(word) != std::string::npos)
            return true;
    return false;
}

void apply_compositing(WebKitSettings* settings, Compositing compositing)
{
    if (compositing == Compositing::Off)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}
