#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/BridgeDispatcher.h"

namespace tolmi {

// What the transport knows about the page that sent a request.
struct PageSender {
    std::string window_label;
    PageOrigin origin { PageOrigin::Foreign };
    std::uint64_t page_generation { 0 };
    std::shared_ptr<std::atomic<bool> const> page_gone { nullptr }; // see BridgeRequest
};

// An answer's text, and the reply's `hold`: the transport keeps it until the text is handed over.
// `id` is the number the request carried ("id", a whole number), when it carried one: a
// transport that hands several answers over together names each by it.
struct MessageAnswer {
    JsonText text;
    std::shared_ptr<void const> hold;
    std::optional<std::uint64_t> id {};
};

// A JSON request arrives as the text {"key": "...", "id": n, "command": "...", "args": {...}}
// ("id" may be left out) and is answered with the text {"ok": <value>} or {"error": "<text>"}.
// Text that is not such an object, or carries no valid key, is dropped unanswered. No answer's
// text holds a control character outside its strings' escapes, so a transport may use them to
// frame answers.
DispatchOutcome handle_message(BridgeDispatcher const& dispatcher, std::string_view text, PageSender const& sender,
    std::function<void(MessageAnswer)> reply);
// A reply whose command wrote its own text keeps that text: the envelope goes around it in place.
JsonText encode_message_reply(BridgeResult result);

// A byte request: POST of the body to tolmi://localhost/__bridge/<command>, its arguments in
// the headers X-Tolmi-Key, X-Tolmi-Path (percent-encoded), X-Tolmi-Options (JSON text) and
// X-Tolmi-Args (percent-encoded JSON object of further arguments). The body is handed on
// unread, to be read by the command that takes it (null when the request has none).
struct ByteRequestHeaders {
    std::optional<std::string> key;
    std::optional<std::string> path;
    std::optional<std::string> options;
    std::optional<std::string> args;
};

struct HttpReply {
    int status { 200 };
    std::string content_type;
    std::vector<std::uint8_t> body;
    std::shared_ptr<void const> hold; // the reply's, kept until the body is handed over
};

DispatchOutcome handle_byte_request(BridgeDispatcher const& dispatcher, std::string_view encoded_command,
    ByteRequestHeaders const& headers, std::shared_ptr<BodyStream> body, PageSender const& sender,
    std::function<void(HttpReply)> reply);
HttpReply encode_http_reply(BridgeResult const& result);

}
