// The credential store for the secrets.* requests, against the system's Credential Manager.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include <windows.h>

#include "platform/SecretStore.h"

using namespace tolmi;

namespace {

// An identifier no other test process uses at the same time: ctest runs the tests in parallel
// processes that share one credential store, and std::random_device is not random everywhere.
std::string unique_identifier()
{
    static std::atomic<unsigned> counter { 0 };
    auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    return "com.tolmi.test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(ticks) + "-"
        + std::to_string(counter++);
}

// A store of its own per test, so that no entry of the real application is touched; it
// removes what it may have left.
struct PrivateStore {
    PrivateStore()
        : identifier(unique_identifier())
        , store(create_platform_secret_store(identifier, "C:\\Users\\test\\AppData\\Roaming\\" + identifier))
    {
    }
    ~PrivateStore()
    {
        if (auto ids = store->list())
            for (auto const& id : *ids)
                (void)store->remove(id);
    }

    std::string identifier;
    std::shared_ptr<SecretStore> store;
};

std::vector<std::string> listed(SecretStore& store)
{
    auto ids = store.list();
    EXPECT_TRUE(ids) << ids.error().message;
    return ids ? *ids : std::vector<std::string> {};
}

}

TEST(WindowsCredentialStore, SetGetListDeleteRoundTrip)
{
    PrivateStore s;
    auto& store = *s.store;
    EXPECT_EQ(listed(store), std::vector<std::string> {});
    EXPECT_EQ(store.get("8d1e-model").value_or("<error>"), std::nullopt);

    ASSERT_TRUE(store.set("8d1e-model", "sk-first"));
    ASSERT_TRUE(store.set("2f3a-model", "xi-second"));
    EXPECT_EQ(store.get("8d1e-model").value_or(std::nullopt), std::optional<std::string>("sk-first"));
    EXPECT_EQ(store.get("2f3a-model").value_or(std::nullopt), std::optional<std::string>("xi-second"));
    EXPECT_EQ(listed(store), (std::vector<std::string> { "2f3a-model", "8d1e-model" }));

    // Setting again replaces the secret; it does not add an entry.
    ASSERT_TRUE(store.set("8d1e-model", "sk-replaced"));
    EXPECT_EQ(store.get("8d1e-model").value_or(std::nullopt), std::optional<std::string>("sk-replaced"));
    EXPECT_EQ(listed(store).size(), 2u);

    ASSERT_TRUE(store.remove("8d1e-model"));
    EXPECT_EQ(store.get("8d1e-model").value_or("<error>"), std::nullopt);
    // Removing what is not there is no error.
    EXPECT_TRUE(store.remove("8d1e-model"));
    EXPECT_EQ(listed(store), (std::vector<std::string> { "2f3a-model" }));
}

TEST(WindowsCredentialStore, SecretsAreKeptByteForByte)
{
    PrivateStore s;
    struct Case {
        std::string id;
        std::string secret;
    };
    std::vector<Case> const cases = {
        { "utf8", "p\xC3\xA4ss \xF0\x9F\x94\x91 w\xC3\xB6rd" },
        { "empty", "" },
        { "spaces and colons: id", "  a:b:c  " },
        { "\xC3\xA9t\xC3\xA9-id", "x" },
        { "longest", std::string(2560, 'k') },
    };
    for (auto const& c : cases) {
        auto set = s.store->set(c.id, c.secret);
        ASSERT_TRUE(set) << c.id << ": " << set.error().message;
        EXPECT_EQ(s.store->get(c.id).value_or(std::nullopt), std::optional<std::string>(c.secret)) << c.id;
    }
    auto ids = listed(*s.store);
    EXPECT_NE(std::find(ids.begin(), ids.end(), "\xC3\xA9t\xC3\xA9-id"), ids.end());
}

TEST(WindowsCredentialStore, EachApplicationSeesOnlyItsOwnEntries)
{
    PrivateStore a;
    // A prefix of the other's identifier: the separator keeps them apart.
    auto b = create_platform_secret_store(a.identifier + "x", "C:\\Users\\test\\AppData\\Roaming\\other");
    ASSERT_TRUE(a.store->set("shared-id", "from a"));
    EXPECT_EQ(listed(*b), std::vector<std::string> {});
    EXPECT_EQ(b->get("shared-id").value_or("<error>"), std::nullopt);
    ASSERT_TRUE(b->set("shared-id", "from b"));
    EXPECT_EQ(a.store->get("shared-id").value_or(std::nullopt), std::optional<std::string>("from a"));
    ASSERT_TRUE(b->remove("shared-id"));
    EXPECT_EQ(listed(*a.store), std::vector<std::string> { "shared-id" });
}

TEST(WindowsCredentialStore, RefusalsNameTheProblemAndNeverTheSecret)
{
    PrivateStore s;
    std::string const secret = "sk-" + std::string(2600, 's');
    struct Case {
        std::string id;
        std::string secret;
        std::string error;
    };
    std::vector<Case> const cases = {
        { "", "sk-1", "a secret's id must be non-empty UTF-8 text" },
        { "\xFF\xFE", "sk-1", "a secret's id must be non-empty UTF-8 text" },
        { "all*", "sk-1", "a secret's id must not contain \"*\"" },
        { "too-long", secret, "the secret is longer than the credential store's 2560 bytes" },
    };
    for (auto const& c : cases) {
        auto set = s.store->set(c.id, c.secret);
        ASSERT_FALSE(set) << c.id;
        EXPECT_EQ(set.error().message, c.error);
        EXPECT_EQ(set.error().message.find("sk-"), std::string::npos);
    }
    EXPECT_EQ(s.store->get("").error().message, "a secret's id must be non-empty UTF-8 text");
    EXPECT_EQ(listed(*s.store), std::vector<std::string> {});
}
