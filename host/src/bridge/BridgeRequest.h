#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/Error.h"
#include "bridge/BodyStream.h"
#include "bridge/JsonText.h"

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
    // Turns true once the page that sent the request has gone (reloaded, or its process
    // ended): its answer would be dropped, so work on it may stop. Null when nobody says.
    std::shared_ptr<std::atomic<bool> const> page_gone;
};

// A reply is a JSON value, or raw bytes for the few requests that answer with a file.
// Object members keep their insertion order, so a row reaches the page with its columns in
// the order the query gave them. A command with a large answer writes its JSON text itself
// (`text`), once, and the transport hands that text on as it stands.
struct BridgeReply {
    nlohmann::ordered_json value;
    std::optional<std::vector<std::uint8_t>> bytes;
    // Kept by the transport until it has handed the answer over (a share of a memory budget).
    std::shared_ptr<void const> hold;
    // When not empty, the answer's JSON text, in place of `value`.
    JsonText text;

    static BridgeReply json(nlohmann::ordered_json v) { return BridgeReply { std::move(v), std::nullopt, nullptr, {} }; }
    static BridgeReply null() { return BridgeReply { nullptr, std::nullopt, nullptr, {} }; }
    static BridgeReply raw(std::vector<std::uint8_t> b) { return BridgeReply { nullptr, std::move(b), nullptr, {} }; }
    static BridgeReply json_text(JsonText t) { return BridgeReply { nullptr, std::nullopt, nullptr, std::move(t) }; }
};

using BridgeResult = Result<BridgeReply>;

}
