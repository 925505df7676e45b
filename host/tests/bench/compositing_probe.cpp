// What the compositing choice costs at start-up: each of its inputs timed on this machine (the
// median of many runs), and the choice it makes here.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/gtk/CompositingChoice.h"

namespace {

template <typename Step> double median_microseconds(int runs, Step step)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto started = std::chrono::steady_clock::now();
        step();
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}

int main()
{
    using namespace tolmi;
    // The first EGL query loads the GL driver, as a start-up does; later ones find it loaded.
    auto first_started = std::chrono::steady_clock::now();
    auto renderer = egl_renderer_name();
    double first_renderer
        = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - first_started).count();
    double render_node = median_microseconds(201, [] { render_node_driver("/dev/dri", "/sys/class/drm"); });
    double later_renderer = median_microseconds(21, [] { egl_renderer_name(); });
    double whole = median_microseconds(201, [] { choose_compositing(machine_renderer_probe()); });
    auto driver = render_node_driver("/dev/dri", "/sys/class/drm");
    bool off = choose_compositing(machine_renderer_probe()) == Compositing::Off;
    std::printf("choice=%s\n", off ? "off" : "webkit-default");
    std::printf("render_node=%s\nrenderer=%s\n",
        driver ? (driver->empty() ? "unknown driver" : driver->c_str()) : "none",
        renderer ? renderer->c_str() : "(no context)");
    std::printf("render_node_us=%.1f\nrenderer_first_us=%.0f\nrenderer_later_us=%.0f\nwhole_check_us=%.1f\n",
        render_node, first_renderer, later_renderer, whole);
    return 0;
}
