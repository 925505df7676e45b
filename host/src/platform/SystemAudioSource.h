#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/Error.h"

namespace tolmi {

// An input device of the sound server that carries what the computer plays (its default
// output's monitor), made visible to the web view's device list. Safe to call from any thread.
class SystemAudioSource {
public:
    virtual ~SystemAudioSource() = default;
    // The device's label as the web view lists it, making the device first where needed;
    // nullopt when the sound server offers no such source (or there is no sound server).
    virtual Result<std::optional<std::string>> ensure() = 0;
    // Takes away what `ensure` made. Runs once at exit.
    virtual void release() = 0;
};

std::unique_ptr<SystemAudioSource> create_platform_system_audio_source();

}
