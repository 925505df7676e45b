#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/Error.h"

namespace tolmi {

struct SemanticVersion {
    std::uint64_t major { 0 };
    std::uint64_t minor { 0 };
    std::uint64_t patch { 0 };
    std::string pre_release;
    std::string build;

    bool operator==(SemanticVersion const&) const = default;
};

// "MAJOR.MINOR.PATCH[-pre.release][+build]", numbers without leading zeros.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

}
