#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolmi {

// The deepest nesting of objects and lists a request of the page may have. The front end
// sends at most six levels (dialog.save's filters); a fixed bound keeps every later copy,
// comparison and dump of page input shallow, which would otherwise recurse once per level.
inline constexpr std::size_t max_request_depth = 16;

struct BoundedJson {
    // The value, with everything nested deeper than the bound left out (members stay as null).
    nlohmann::json value;
    // True when the text nested deeper than the bound: the value is then incomplete and only
    // good for reading its top level (the run key), never for carrying out the request.
    bool too_deep { false };
};

// Parses page text without recursion and without building anything below `max_depth`; the
// text is still read to its end, so a too-deep request can be told apart from invalid JSON.
// Nothing when the text is not JSON.
std::optional<BoundedJson> parse_bounded_json(std::string_view text, std::size_t max_depth = max_request_depth);

// The error text for a request that nests too deep.
std::string too_deep_message(std::string_view what);

}
