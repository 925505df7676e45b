#pragma once

#include <string_view>

namespace tolmi {

// How a run that a failure ends tells so: the process's exit code, and how its line on the
// error output begins. The start-up code says it for a failure that escapes the run; a fatal
// log of a library says it from wherever it happens, so these live below every layer.
inline constexpr int exit_code_failure = 101;
inline constexpr std::string_view stopped_prefix = "Tolmi stopped: ";

}
