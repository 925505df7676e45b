// The media service's requests as the bridge hands them over, for the encoder benchmarks.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/media/MediaService.h"

namespace tolmi::bench {

inline BridgeResult call(CommandRegistry const& registry, std::string const& command, nlohmann::json args,
    std::optional<std::vector<std::uint8_t>> body = std::nullopt)
{
    BridgeRequest request;
    request.command = command;
    request.args = std::move(args);
    request.body = std::move(body);
    request.window_label = "main";
    request.page_generation = 1;
    std::optional<BridgeResult> answer;
    registry.find(command)->handler(request, [&](BridgeResult result) { answer = std::move(result); });
    return std::move(*answer);
}

}
