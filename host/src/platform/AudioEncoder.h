#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/Error.h"

namespace tolmi {

// What the page streams: interleaved 32-bit float frames at `rate`.
struct AudioFormat {
    std::uint32_t rate { 48000 };
    std::uint32_t channels { 1 };
};

// One recording being encoded into a single WebM file with an Opus track. The frames are
// timed by their count, not by their arrival, so the file's length is the audio's length.
// Not shared: one caller at a time (the media service holds a lock per session). Destroying
// an encoder that was not finished throws its audio away and releases everything it held.
class AudioEncoder {
public:
    virtual ~AudioEncoder() = default;
    // Queues whole frames; an encoder that has failed answers with the failure from then on.
    virtual Result<void> append(std::span<float const> interleaved) = 0;
    // Ends the stream, waits until everything is encoded and hands over the file's bytes.
    virtual Result<std::vector<std::uint8_t>> finish() = 0;
};

// Makes encoders; safe to call from any thread.
class AudioEncoderFactory {
public:
    virtual ~AudioEncoderFactory() = default;
    virtual Result<std::unique_ptr<AudioEncoder>> create(AudioFormat) = 0;
};

std::unique_ptr<AudioEncoderFactory> create_platform_audio_encoder_factory();

}
