#include "services/secrets/SecretsService.h"

namespace tolmi {

namespace {

// The same bounds on every platform, so a secret that one build keeps another keeps too. The
// value bound is the smallest store's (the Windows credential blob, 5 x 512 bytes); API keys
// are well under 200 bytes. Ids are the model entries' UUIDs (36 bytes).
constexpr std::size_t max_id_bytes = 256;
constexpr std::size_t max_secret_bytes = 2560;

// A NUL would end the text early in the stores' C interfaces: the id would name another entry
// and the value would be cut short without a word.
Result<std::string> text_argument(BridgeRequest const& request, char const* name, std::size_t max_bytes)
{
    auto it = request.args.find(name);
    if (it == request.args.end() || !it->is_string())
        return make_error(ErrorCode::InvalidArgument,
            request.command + ": \"" + name + "\" must be a text");
    auto const& text = it->get_ref<std::string const&>();
    if (text.size() > max_bytes)
        return make_error(ErrorCode::InvalidArgument,
            request.command + ": \"" + name + "\" is longer than " + std::to_string(max_bytes) + " bytes");
    if (text.find('\0') != std::string::npos)
        return make_error(ErrorCode::InvalidArgument,
            request.command + ": \"" + name + "\" must not contain a NUL character");
    return text;
}

Result<std::string> entry_id(BridgeRequest const& request)
{
    auto id = text_argument(request, "id", max_id_bytes);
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
        auto secret = text_argument(request, "secret", max_secret_bytes);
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
