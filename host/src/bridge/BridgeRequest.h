#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/Error.h"
#include "bridge/BodyStream.h"

namespace tolmi {

// Where the sending page came from. Only pages the host served itself may use the bridge.
enum class PageOrigin {
    Host,    // tolmi://localhost/...
    Foreign, // anything else
};

// One request of the page, already taken off the transport. JSON requests carry `args`;
// byte requests (file writes, recorder samples) carry `body` and their arguments beside it.
struct BridgeRequest {
    std::string command;      // "sql.load", "fs.write_file", ...
    nlohmann::json args = nlohmann::json::object();
    std::optional<std::vector<std::uint8_t>> body;
    // The body as the byte transport hands it over, unread; set instead of `body`.
    std::shared_ptr<BodyStream> body_stream;
    std::string window_label; // "main" for the one window
    PageOrigin origin { PageOrigin::Foreign };
    std::string run_key;      // must equal the key the host gave its own pages
    std::uint64_t page_generation { 0 }; // bumped on every page load; stale replies are dropped
};

// A reply is a JSON value, or raw bytes for the few requests that answer with a file.
// Object members keep their insertion order, so a row reaches the page with its columns in
// the order the query gave them.
struct BridgeReply {
    nlohmann::ordered_json value;
    std::optional<std::vector<std::uint8_t>> bytes;
    // Kept by the transport until it has handed the answer over (a share of a memory budget).
    std::shared_ptr<void const> hold;

    static BridgeReply json(nlohmann::ordered_json v) { return BridgeReply { std::move(v), std::nullopt, nullptr }; }
    static BridgeReply null() { return BridgeReply { nullptr, std::nullopt, nullptr }; }
    static BridgeReply raw(std::vector<std::uint8_t> b) { return BridgeReply { nullptr, std::move(b), nullptr }; }
};

using BridgeResult = Result<BridgeReply>;

}
