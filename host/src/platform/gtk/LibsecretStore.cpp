#include <libsecret/secret.h>

#include <algorithm>
#include <mutex>

#include "platform/SecretStore.h"

namespace tolmi {

namespace {

struct GErrorText {
    GError* error { nullptr };
    ~GErrorText()
    {
        if (error)
            g_error_free(error);
    }
    std::string text() const { return error && error->message ? error->message : "unknown error"; }
};

// The Secret Service over libsecret: one schema for the application, the model entry's id as
// its one attribute. Calls are serialised by a mutex, so stores land in the order they came.
class LibsecretStore final : public SecretStore {
public:
    explicit LibsecretStore(std::string_view identifier)
        : m_schema_name(std::string(identifier) + ".ApiKey")
    {
        m_schema.name = m_schema_name.c_str();
        m_schema.flags = SECRET_SCHEMA_NONE;
        m_schema.attributes[0].name = "id";
        m_schema.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        m_schema.attributes[1].name = nullptr;
    }

    Result<std::optional<std::string>> get(std::string_view id) override
    {
        std::lock_guard lock(m_mutex);
        if (auto ready = ensure_unlocked(); !ready)
            return std::unexpected(ready.error());
        GErrorText error;
        std::string key(id);
        gchar* secret = secret_password_lookup_sync(&m_schema, nullptr, &error.error, "id", key.c_str(), nullptr);
        if (error.error)
            return make_error(ErrorCode::Unavailable, "cannot read from the Secret Service: " + error.text());
        if (!secret)
            return std::optional<std::string> {};
        std::string value(secret);
        secret_password_free(secret);
        return std::optional<std::string>(std::move(value));
    }

    Result<void> set(std::string_view id, std::string_view secret) override
    {
        std::lock_guard lock(m_mutex);
        if (auto ready = ensure_unlocked(); !ready)
            return std::unexpected(ready.error());
        GErrorText error;
        std::string key(id);
        std::string value(secret);
        std::string label = "Tolmi API key (" + key + ")";
        gboolean stored = secret_password_store_sync(&m_schema, SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
            nullptr, &error.error, "id", key.c_str(), nullptr);
        // The copy of the key is wiped before its memory goes back.
        std::fill(value.begin(), value.end(), '\0');
        if (!stored)
            return make_error(ErrorCode::Unavailable, "cannot write to the Secret Service: " + error.text());
        return {};
    }

    Result<void> remove(std::string_view id) override
    {
        std::lock_guard lock(m_mutex);
        if (auto ready = ensure_unlocked(); !ready)
            return std::unexpected(ready.error());
        GErrorText error;
        std::string key(id);
        secret_password_clear_sync(&m_schema, nullptr, &error.error, "id", key.c_str(), nullptr);
        if (error.error)
            return make_error(ErrorCode::Unavailable, "cannot delete from the Secret Service: " + error.text());
        return {};
    }

    Result<std::vector<std::string>> list() override
    {
        std::lock_guard lock(m_mutex);
        if (auto ready = ensure_unlocked(); !ready)
            return std::unexpected(ready.error());
        GErrorText error;
        GList* items = secret_password_search_sync(&m_schema, SECRET_SEARCH_ALL, nullptr, &error.error, nullptr);
        if (error.error)
            return make_error(ErrorCode::Unavailable, "cannot list the Secret Service's entries: " + error.text());
        std::vector<std::string> ids;
        for (GList* item = items; item; item = item->next) {
            GHashTable* attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(item->data));
            if (auto const* id = static_cast<char const*>(g_hash_table_lookup(attributes, "id")))
                ids.emplace_back(id);
            g_hash_table_unref(attributes);
        }
        g_list_free_full(items, g_object_unref);
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        return ids;
    }

private:
    // A locked collection reads as empty without an error; say so instead of answering "no key".
    Result<void> ensure_unlocked()
    {
        GErrorText error;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error.error);
        if (!service)
            return make_error(ErrorCode::Unavailable, "no Secret Service is available: " + error.text());
        SecretCollection* collection
            = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error.error);
        g_object_unref(service);
        if (!collection)
            return make_error(ErrorCode::Unavailable,
                "the Secret Service has no default collection" + (error.error ? ": " + error.text() : std::string()));
        bool locked = secret_collection_get_locked(collection);
        g_object_unref(collection);
        if (locked)
            return make_error(ErrorCode::Unavailable, "the Secret Service's default collection is locked");
        return {};
    }

    std::string m_schema_name;
    SecretSchema m_schema {};
    std::mutex m_mutex;
};

}

std::shared_ptr<SecretStore> create_platform_secret_store(std::string_view identifier)
{
    return std::make_shared<LibsecretStore>(identifier);
}

}
