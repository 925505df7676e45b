// The floor of a recording's capture and encoding: 48 kHz mono 32-bit float samples from the
// standard input (the sound server's recording client), in the page's 200 ms chunks, through the
// media service's requests into the host's encoder, as they come. Ends with the input and prints
// the length of the file.
#include <cstdio>
#include <iostream>
#include <vector>

#include "media-requests.h"

using namespace tolmi;
using tolmi::bench::call;

int main()
{
    constexpr int rate = 48000;
    constexpr std::size_t chunk_bytes = rate / 5 * sizeof(float);

    MediaService service(create_platform_audio_encoder_factory(), nullptr);
    CommandRegistry registry;
    service.register_commands(registry);
    auto opened = call(registry, "media.open", { { "rate", rate }, { "channels", 1 }, { "sampleFormat", "f32le" } });
    if (!opened) {
        std::cerr << opened.error().message << '\n';
        return 1;
    }
    auto session = opened->value["session"];
    std::vector<std::uint8_t> chunk(chunk_bytes);
    for (;;) {
        auto got = std::fread(chunk.data(), 1, chunk.size(), stdin);
        got -= got % sizeof(float);
        if (got == 0)
            break;
        auto appended = call(registry, "media.append", { { "session", session } },
            std::vector<std::uint8_t>(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got)));
        if (!appended) {
            std::cerr << appended.error().message << '\n';
            return 1;
        }
    }
    auto file = call(registry, "media.finish", { { "session", session } });
    if (!file) {
        std::cerr << file.error().message << '\n';
        return 1;
    }
    std::printf("%zu\n", file->bytes->size());
    return 0;
}
