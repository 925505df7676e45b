#include "services/secrets/SecretsService.h"

namespace tolmi {

namespace {

Result<std::string> text_argument(BridgeRequest const& request, char const* name)
{
    auto it = request.args.find(name);
    if (it == request.args.end() || !it->is_string())
        return make_error(ErrorCode::InvalidArgument,
            request.command + ": \"" + name + "\" must be a text");
    return it->get<std::string>();
}

Result<std::string> entry_id(BridgeRequest const& request)
{
    auto id = text_argument(request, "id");
    if (id && id->empty())
        return make_error(ErrorCode::InvalidArgument, request.command + ": \"id\" must not be empty");
    return id;
}

}

SecretsService::SecretsService(std::shared_ptr<SecretStore> store)
    : m_store(std::move(store))
{
}

void SecretsService::register_commands(CommandRegistry& registry, AppContext const&)
{
    register_commands(registry);
}

void SecretsService::register_commands(CommandRegistry& registry)
{
    registry.add("secrets.get", [store = m_store](BridgeRequest const& request, ReplyCallback reply) {
        auto id = entry_id(request);
        if (!id)
            return reply(std::unexpected(id.error()));
        auto secret = store->get(*id);
        if (!secret)
            return reply(std::unexpected(secret.error()));
        reply(BridgeReply::json(*secret ? nlohmann::json(**secret) : nlohmann::json(nullptr)));
    });
    registry.add("secrets.set", [store = m_store](BridgeRequest const& request, ReplyCallback reply) {
        auto id = entry_id(request);
        if (!id)
            return reply(std::unexpected(id.error()));
        auto secret = text_argument(request, "secret");
        if (!secret)
            return reply(std::unexpected(secret.error()));
        auto stored = store->set(*id, *secret);
        reply(stored ? BridgeResult(BridgeReply::null()) : BridgeResult(std::unexpected(stored.error())));
    });
    registry.add("secrets.delete", [store = m_store](BridgeRequest const& request, ReplyCallback reply) {
        auto id = entry_id(request);
        if (!id)
            return reply(std::unexpected(id.error()));
        auto removed = store->remove(*id);
        reply(removed ? BridgeResult(BridgeReply::null()) : BridgeResult(std::unexpected(removed.error())));
    });
    registry.add("secrets.list", [store = m_store](BridgeRequest const&, ReplyCallback reply) {
        auto ids = store->list();
        if (!ids)
            return reply(std::unexpected(ids.error()));
        reply(BridgeReply::json(*ids));
    });
}

}
