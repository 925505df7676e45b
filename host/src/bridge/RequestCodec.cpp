#include "bridge/RequestCodec.h"

#include "base/PercentDecode.h"
#include "bridge/BoundedJson.h"

namespace tolmi {

namespace {

// Paths and messages in error texts may hold bytes that are no UTF-8; the page gets them
// with replacement characters rather than no answer at all.
template<typename Json = nlohmann::ordered_json>
std::string dump_json(Json const& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

int http_status(ErrorCode code)
{
    switch (code) {
    case ErrorCode::InvalidArgument: return 400;
    case ErrorCode::PermissionDenied: return 403;
    case ErrorCode::NotFound: return 404;
    case ErrorCode::FailedPrecondition: return 409;
    case ErrorCode::Internal: return 500;
    case ErrorCode::Unimplemented: return 501;
    case ErrorCode::Unavailable: return 503;
    }
    return 500;
}

BridgeRequest request_from(PageSender const& sender)
{
    BridgeRequest request;
    request.window_label = sender.window_label;
    request.origin = sender.origin;
    request.page_generation = sender.page_generation;
    request.page_gone = sender.page_gone;
    return request;
}

}

JsonText encode_message_reply(BridgeResult result)
{
    if (!result)
        return JsonText(dump_json({ { "error", result.error().message } }));
    if (result->bytes)
        return JsonText(dump_json({ { "error", "this command answers bytes and must be sent as a byte request" } }));
    // Written around the answer's own text rather than copied into a new tree first: the same
    // text, without a second copy of a large answer.
    JsonText text = result->text.empty() ? JsonText(dump_json(result->value)) : std::move(result->text);
    text.prepend("{\"ok\":");
    text.push_back('}');
    return text;
}

DispatchOutcome handle_message(BridgeDispatcher const& dispatcher, std::string_view text, PageSender const& sender,
    std::function<void(MessageAnswer)> reply)
{
    auto parsed = parse_bounded_json(text);
    if (!parsed || !parsed->value.is_object())
        return DispatchOutcome::Dropped;
    auto& message = parsed->value;
    auto key = message.find("key");
    if (key == message.end() || !key->is_string() || !dispatcher.run_key().matches(key->get_ref<std::string const&>()))
        return DispatchOutcome::Dropped;

    auto request = request_from(sender);
    request.run_key = key->get<std::string>();
    std::optional<std::uint64_t> id;
    if (auto given = message.find("id"); given != message.end() && given->is_number_unsigned())
        id = given->get<std::uint64_t>();
    auto refuse = [&](std::string why) {
        reply({ encode_message_reply(make_error(ErrorCode::InvalidArgument, std::move(why))), nullptr, id });
        return DispatchOutcome::Accepted;
    };
    if (parsed->too_deep)
        return refuse(too_deep_message("the request"));
    auto command = message.find("command");
    auto args = message.find("args");
    if (command == message.end() || !command->is_string())
        return refuse("request without a command name");
    request.command = command->get<std::string>();
    if (args != message.end() && !args->is_null()) {
        if (!args->is_object())
            return refuse("arguments of " + request.command + " must be a JSON object");
        request.args = std::move(*args);
    }
    return dispatcher.dispatch(std::move(request),
        [reply = std::move(reply), id](BridgeResult result) {
            auto hold = result ? std::move(result->hold) : nullptr;
            reply({ encode_message_reply(std::move(result)), std::move(hold), id });
        });
}

HttpReply encode_http_reply(BridgeResult const& result)
{
    auto text_body = [](std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
    if (!result)
        return { http_status(result.error().code), "application/json",
            text_body(dump_json({ { "error", result.error().message } })), nullptr };
    if (result->bytes)
        return { 200, "application/octet-stream", *result->bytes, nullptr };
    if (!result->text.empty())
        return { 200, "application/json", text_body(result->text.view()), nullptr };
    return { 200, "application/json", text_body(dump_json(result->value)), nullptr };
}

DispatchOutcome handle_byte_request(BridgeDispatcher const& dispatcher, std::string_view encoded_command,
    ByteRequestHeaders const& headers, std::shared_ptr<BodyStream> body, PageSender const& sender,
    std::function<void(HttpReply)> reply)
{
    // Judged on the headers alone: the body of a dropped request is never read.
    if (!headers.key || !dispatcher.run_key().matches(*headers.key))
        return DispatchOutcome::Dropped;

    auto refuse = [&](std::string message) {
        reply(encode_http_reply(make_error(ErrorCode::InvalidArgument, std::move(message))));
        return DispatchOutcome::Accepted;
    };
    auto request = request_from(sender);
    request.run_key = *headers.key;
    request.command = percent_decode(encoded_command);
    if (headers.args) {
        auto args = parse_bounded_json(percent_decode(*headers.args));
        if (args && args->too_deep)
            return refuse(too_deep_message("X-Tolmi-Args"));
        if (!args || !args->value.is_object())
            return refuse("X-Tolmi-Args must be a JSON object");
        request.args = std::move(args->value);
    }
    // The decoded path may be no valid UTF-8; the command that uses it says so.
    if (headers.path)
        request.args["path"] = percent_decode(*headers.path);
    // Options that do not parse leave the command's defaults in place; options nested too deep
    // are refused like any other request that is.
    if (headers.options) {
        auto options = parse_bounded_json(*headers.options);
        if (options && options->too_deep)
            return refuse(too_deep_message("X-Tolmi-Options"));
        if (options && options->value.is_object())
            request.args["options"] = std::move(options->value);
    }
    request.body_stream = std::move(body);
    return dispatcher.dispatch(std::move(request),
        [reply = std::move(reply)](BridgeResult result) {
            auto http = encode_http_reply(result);
            if (result)
                http.hold = std::move(result->hold);
            reply(std::move(http));
        });
}

}
