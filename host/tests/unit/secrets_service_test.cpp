#include "BridgeTestSupport.h"

#include <map>

#include "services/secrets/SecretsService.h"

using namespace tolmi;
using tolmi::testing::call;
using tolmi::testing::error_text;

namespace {

class MemoryStore final : public SecretStore {
public:
    Result<std::optional<std::string>> get(std::string_view id) override
    {
        if (unavailable)
            return make_error(ErrorCode::Unavailable, "no Secret Service is running");
        auto it = secrets.find(std::string(id));
        return it == secrets.end() ? std::nullopt : std::optional(it->second);
    }
    Result<void> set(std::string_view id, std::string_view secret) override
    {
        if (unavailable)
            return make_error(ErrorCode::Unavailable, "no Secret Service is running");
        secrets[std::string(id)] = secret;
        return {};
    }
    Result<void> remove(std::string_view id) override
    {
        secrets.erase(std::string(id));
        return {};
    }
    Result<std::vector<std::string>> list() override
    {
        std::vector<std::string> ids;
        for (auto const& [id, secret] : secrets)
            ids.push_back(id);
        return ids;
    }
    std::map<std::string, std::string> secrets;
    bool unavailable = false;
};

}

TEST(SecretsService, RoundTripAndErrors)
{
    auto store = std::make_shared<MemoryStore>();
    CommandRegistry registry;
    SecretsService(store).register_commands(registry);

    EXPECT_TRUE(call(registry, "secrets.get", { { "id", "m1" } })->value.is_null());
    EXPECT_TRUE(call(registry, "secrets.set", { { "id", "m1" }, { "secret", "sk-test-123" } })->value.is_null());
    EXPECT_TRUE(call(registry, "secrets.set", { { "id", "m2" }, { "secret", "" } }));
    EXPECT_EQ(call(registry, "secrets.get", { { "id", "m1" } })->value, "sk-test-123");
    EXPECT_EQ(call(registry, "secrets.list", nlohmann::json::object())->value, nlohmann::json({ "m1", "m2" }));
    EXPECT_TRUE(call(registry, "secrets.delete", { { "id", "m1" } })->value.is_null());
    EXPECT_TRUE(call(registry, "secrets.delete", { { "id", "never-stored" } })->value.is_null());
    EXPECT_EQ(call(registry, "secrets.list", nlohmann::json::object())->value, nlohmann::json({ "m2" }));

    struct Case {
        std::string command;
        nlohmann::json args;
        std::string error;
    };
    std::vector<Case> const cases = {
        { "secrets.get", nlohmann::json::object(), "secrets.get: \"id\" must be a text" },
        { "secrets.get", { { "id", "" } }, "secrets.get: \"id\" must not be empty" },
        { "secrets.set", { { "id", "m1" } }, "secrets.set: \"secret\" must be a text" },
        { "secrets.set", { { "id", 3 }, { "secret", "sk-hidden" } }, "secrets.set: \"id\" must be a text" },
        { "secrets.delete", { { "id", nullptr } }, "secrets.delete: \"id\" must be a text" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(error_text(call(registry, c.command, c.args)), c.error);

    store->unavailable = true;
    auto refused = call(registry, "secrets.set", { { "id", "m1" }, { "secret", "sk-never-shown" } });
    EXPECT_EQ(error_text(refused), "no Secret Service is running");
}

TEST(SecretsService, IdsAndValuesPastTheBoundsOrHoldingANulAreRefused)
{
    auto store = std::make_shared<MemoryStore>();
    CommandRegistry registry;
    SecretsService(store).register_commands(registry);
    store->secrets["nul-a"] = "kept";

    std::string const id_at_bound(256, 'i');
    std::string const value_at_bound(2560, 'v');
    EXPECT_TRUE(call(registry, "secrets.set", { { "id", id_at_bound }, { "secret", value_at_bound } }));
    EXPECT_EQ(call(registry, "secrets.get", { { "id", id_at_bound } })->value, value_at_bound);

    struct Case {
        char const* name;
        std::string command;
        nlohmann::json args;
        std::string error;
    };
    std::string const long_id(257, 'i');
    std::vector<Case> const cases = {
        { "value one past the bound", "secrets.set", { { "id", "m1" }, { "secret", std::string(2561, 'v') } },
            "secrets.set: \"secret\" is longer than 2560 bytes" },
        { "a 64 MiB value", "secrets.set", { { "id", "m1" }, { "secret", std::string(64 << 20, 'v') } },
            "secrets.set: \"secret\" is longer than 2560 bytes" },
        { "id one past the bound", "secrets.set", { { "id", long_id }, { "secret", "sk" } },
            "secrets.set: \"id\" is longer than 256 bytes" },
        { "long id read", "secrets.get", { { "id", long_id } }, "secrets.get: \"id\" is longer than 256 bytes" },
        { "long id removed", "secrets.delete", { { "id", long_id } }, "secrets.delete: \"id\" is longer than 256 bytes" },
        { "NUL in an id", "secrets.set", { { "id", std::string("nul-a\0b", 7) }, { "secret", "other" } },
            "secrets.set: \"id\" must not contain a NUL character" },
        { "NUL in an id read", "secrets.get", { { "id", std::string("nul-a\0b", 7) } },
            "secrets.get: \"id\" must not contain a NUL character" },
        { "NUL in an id removed", "secrets.delete", { { "id", std::string("nul-a\0b", 7) } },
            "secrets.delete: \"id\" must not contain a NUL character" },
        { "NUL in a value", "secrets.set", { { "id", "m1" }, { "secret", std::string("abc\0def", 7) } },
            "secrets.set: \"secret\" must not contain a NUL character" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_text(call(registry, c.command, c.args)), c.error);
    }
    // Nothing refused reached the store.
    EXPECT_EQ(store->secrets, (std::map<std::string, std::string> { { id_at_bound, value_at_bound }, { "nul-a", "kept" } }));
}
