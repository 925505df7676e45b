#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/gtk/CompositingChoice.h"

using namespace tolmi;

namespace {

struct Machine {
    std::map<std::string, std::string> environment;
    std::optional<std::string> driver; // of the render node, nothing without one
    std::optional<std::string> renderer;
};

struct Asked {
    bool driver { false };
    bool renderer { false };
};

Compositing choose_on(Machine const& machine, Asked& asked)
{
    return choose_compositing(RendererProbe {
        [&](char const* name) -> char const* {
            auto found = machine.environment.find(name);
            return found == machine.environment.end() ? nullptr : found->second.c_str();
        },
        [&] {
            asked.driver = true;
            return machine.driver;
        },
        [&] {
            asked.renderer = true;
            return machine.renderer;
        },
    });
}

struct ChoiceCase {
    char const* name;
    Machine machine;
    Compositing expected;
    Asked asked;
};

using enum Compositing;
auto const none = std::nullopt;
constexpr char const* llvmpipe = "llvmpipe (LLVM 15.0.6, 256 bits)";

TEST(CompositingChoice, FollowsTheMachineAndLeavesWebKitsOwnVariablesInCharge)
{
    std::vector<ChoiceCase> const cases {
        { "no render node, software GL", { {}, none, llvmpipe }, Off, { true, true } },
        { "no render node, a GPU's GL through device files of its own", { {}, none, "NVIDIA GeForce RTX 3060/PCIe/SSE2" },
            WebKitDefault, { true, true } },
        { "no render node, no OpenGL context", { {}, none, none }, Off, { true, true } },
        { "a GPU's driver, trusted without loading GL", { {}, "amdgpu", llvmpipe }, WebKitDefault, { true, false } },
        { "a virtual GPU with 3D", { {}, "virtio_gpu", "virgl (Mesa host GPU)" }, WebKitDefault, { true, true } },
        { "a virtual GPU without 3D", { {}, "virtio_gpu", llvmpipe }, Off, { true, true } },
        { "zink on the software Vulkan", { {}, "virtio_gpu", "zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits))" }, Off,
            { true, true } },
        { "a render node of an unknown driver", { {}, "", "softpipe" }, Off, { true, true } },
        { "a render node without an OpenGL context", { {}, "vmwgfx", none }, WebKitDefault, { true, true } },
        { "compositing turned off by the user", { { { "WEBKIT_DISABLE_COMPOSITING_MODE", "1" } }, none, none },
            WebKitDefault, {} },
        { "compositing kept by the user", { { { "WEBKIT_DISABLE_COMPOSITING_MODE", "0" } }, none, none }, WebKitDefault,
            {} },
        { "compositing forced by the user", { { { "WEBKIT_FORCE_COMPOSITING_MODE", "1" } }, none, none }, WebKitDefault,
            {} },
        { "an unrelated variable", { { { "WEBKIT_DISABLE_DMABUF_RENDERER", "1" } }, none, none }, Off,
            { true, true } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Asked asked;
        EXPECT_EQ(choose_on(c.machine, asked), c.expected);
        EXPECT_EQ(asked.driver, c.asked.driver);
        EXPECT_EQ(asked.renderer, c.asked.renderer);
    }
}

TEST(CompositingChoice, NamesTheDriverOfTheFirstRenderNode)
{
    namespace fs = std::filesystem;
    auto root = fs::temp_directory_path() / ("tolmi-drm-" + std::to_string(getpid()));
    fs::remove_all(root);
    // A device folder with `files`, and a class folder where renderD128 belongs to `driver`.
    auto machine = [&](char const* name, std::vector<char const*> files, char const* driver) {
        auto devices = root / name / "dev";
        auto classes = root / name / "class";
        fs::create_directories(devices);
        for (char const* file : files)
            std::ofstream(devices / file).put('\n');
        if (driver) {
            fs::create_directories(root / name / "drivers" / driver);
            fs::create_directories(classes / "renderD128" / "device");
            fs::create_symlink(root / name / "drivers" / driver, classes / "renderD128" / "device" / "driver");
        }
        return render_node_driver(devices, classes);
    };
    EXPECT_EQ(machine("gpu", { "card0", "renderD128" }, "i915"), "i915");
    EXPECT_EQ(machine("unknown-driver", { "renderD128" }, nullptr), "");
    EXPECT_EQ(machine("display-only", { "card0" }, "simpledrm"), none);
    EXPECT_EQ(machine("empty", {}, nullptr), none);
    EXPECT_EQ(render_node_driver(root / "missing", root / "missing"), none);
    fs::remove_all(root);
}

}
