// The recorder layer's host side alone: a 30-minute recording at 48 kHz mono, in the page's
// 200 ms chunks, through the media service's requests into the GStreamer encoder as fast as it
// takes them. Prints the process's resident memory along the way and the speed against real time.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <numbers>
#include <random>
#include <string>

#include "media-requests.h"

using namespace tolmi;
using tolmi::bench::call;

namespace {

long resident_kib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    return -1;
}

}

int main()
{
    constexpr int rate = 48000;
    constexpr int chunk_frames = rate / 5;
    constexpr int minutes = 30;
    constexpr int chunks = minutes * 60 * 5;

    MediaService service(create_platform_audio_encoder_factory(), nullptr);
    CommandRegistry registry;
    service.register_commands(registry);

    // A voice-like signal: a wandering tone with noise, so the encoder has real work.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> samples(chunk_frames);
    std::vector<std::uint8_t> body(chunk_frames * sizeof(float));

    auto opened = call(registry, "media.open", { { "rate", rate }, { "channels", 1 }, { "sampleFormat", "f32le" } });
    if (!opened) {
        std::cerr << opened.error().message << '\n';
        return 1;
    }
    auto session = opened->value["session"];
    long start_rss = resident_kib();
    long peak_rss = start_rss;
    auto start = std::chrono::steady_clock::now();
    double phase = 0;
    std::string marks;
    for (int c = 0; c < chunks; ++c) {
        double hz = 180 + 60 * std::sin(c * 0.05);
        for (int i = 0; i < chunk_frames; ++i) {
            phase += 2 * std::numbers::pi * hz / rate;
            samples[i] = 0.3f * static_cast<float>(std::sin(phase)) + noise(random);
        }
        std::memcpy(body.data(), samples.data(), body.size());
        auto appended = call(registry, "media.append", { { "session", session } }, body);
        if (!appended) {
            std::cerr << appended.error().message << '\n';
            return 1;
        }
        if (c % 1500 == 0) {
            long now = resident_kib();
            peak_rss = std::max(peak_rss, now);
            marks += " " + std::to_string(c / 300) + " min " + std::to_string(now / 1024) + ";";
        }
    }
    long end_rss = resident_kib();
    auto file = call(registry, "media.finish", { { "session", session } });
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!file) {
        std::cerr << file.error().message << '\n';
        return 1;
    }
    std::printf("encoder alone, %d min at %d Hz mono in 200 ms chunks through the media requests:\n", minutes, rate);
    std::printf("  host resident memory     start %7.1f MiB   end %7.1f MiB   peak %7.1f MiB\n", start_rss / 1024.0,
        end_rss / 1024.0, peak_rss / 1024.0);
    std::printf("  resident memory (MiB) along the way:%s\n", marks.c_str());
    std::printf("  encoded in %.2f s: %.0f x real time; file %.2f MiB\n", seconds, minutes * 60 / seconds,
        file->bytes->size() / 1048576.0);
    return 0;
}
