#include "platform/AudioEncoder.h"
#include "platform/SystemAudioSource.h"

namespace tolmi {

namespace {

// WebView2 records audio/webm with Opus itself and its display capture brings the system's
// sound, so the host's own recorder layer has nothing to encode or to add on Windows.
class NoAudioEncoderFactory final : public AudioEncoderFactory {
public:
    Result<std::unique_ptr<AudioEncoder>> create(AudioFormat) override
    {
        return make_error(ErrorCode::Unimplemented, "the host encodes no audio on Windows: the web view records WebM itself");
    }
};

class NoSystemAudioSource final : public SystemAudioSource {
public:
    Result<std::optional<std::string>> ensure() override { return std::nullopt; }
    void release() override { }
};

}

std::unique_ptr<AudioEncoderFactory> create_platform_audio_encoder_factory()
{
    return std::make_unique<NoAudioEncoderFactory>();
}

std::unique_ptr<SystemAudioSource> create_platform_system_audio_source()
{
    return std::make_unique<NoSystemAudioSource>();
}

}
