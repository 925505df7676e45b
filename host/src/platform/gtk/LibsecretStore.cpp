#include <libsecret/secret.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <utility>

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

// The items one search found, let go together.
struct FoundItems {
    GList* items { nullptr };

    explicit FoundItems(GList* found)
        : items(found)
    {
    }
    FoundItems(FoundItems&& other) noexcept
        : items(std::exchange(other.items, nullptr))
    {
    }
    FoundItems(FoundItems const&) = delete;
    FoundItems& operator=(FoundItems const&) = delete;
    FoundItems& operator=(FoundItems&&) = delete;
    ~FoundItems() { g_list_free_full(items, g_object_unref); }
};

std::string attribute_of(SecretRetrievable* item, char const* name, bool& present)
{
    GHashTable* attributes = secret_retrievable_get_attributes(item);
    auto const* value = static_cast<char const*>(g_hash_table_lookup(attributes, name));
    present = value != nullptr;
    std::string text = value ? value : "";
    g_hash_table_unref(attributes);
    return text;
}

// The Secret Service over libsecret: one schema for the application, the model entry's id and
// the data folder that stored it as its attributes. Several data folders (another HOME, a second
// install) may share one keyring: each lists and clears only the items of its own folder, so a
// save in one never deletes the keys of another. Items that releases before the folder attribute
// stored carry the id alone; they stay readable, and go when their entry's key is stored again or
// removed. Calls are serialised by a mutex, so stores land in the order they came.
class LibsecretStore final : public SecretStore {
public:
    LibsecretStore(std::string_view identifier, std::filesystem::path const& data_folder)
        : m_schema_name(std::string(identifier) + ".ApiKey")
        , m_folder(data_folder.string())
    {
        m_schema.name = m_schema_name.c_str();
        m_schema.flags = SECRET_SCHEMA_NONE;
        m_schema.attributes[0].name = "id";
        m_schema.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        m_schema.attributes[1].name = "folder";
        m_schema.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        m_schema.attributes[2].name = nullptr;
    }

    Result<std::optional<std::string>> get(std::string_view id) override
    {
        std::lock_guard lock(m_mutex);
        if (auto ready = ensure_unlocked(); !ready)
            return std::unexpected(ready.error());
        GErrorText error;
        std::string key(id);
        gchar* secret = secret_password_lookup_sync(
            &m_schema, nullptr, &error.error, "id", key.c_str(), "folder", m_folder.c_str(), nullptr);
        if (error.error)
            return make_error(ErrorCode::Unavailable, "cannot read from the Secret Service: " + error.text());
        if (secret) {
            std::string value(secret);
            secret_password_free(secret);
            return std::optional<std::string>(std::move(value));
        }
        // An item of an earlier release, or one stored from this data folder under another path
        // (a home that moved): the ids are the entries' own UUIDs, so it is this entry's key.
        return read_any_item(key);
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
            nullptr, &error.error, "id", key.c_str(), "folder", m_folder.c_str(), nullptr);
        // The copy of the key is wiped before its memory goes back.
        std::fill(value.begin(), value.end(), '\0');
        if (!stored)
            return make_error(ErrorCode::Unavailable, "cannot write to the Secret Service: " + error.text());
        // The entry's key is now this folder's own item; an earlier release's item would only
        // linger, unlisted.
        (void)delete_unnamed_items(key);
        return {};
    }

    Result<void> remove(std::string_view id) override
    {
        std::lock_guard lock(m_mutex);
        if (auto ready = ensure_unlocked(); !ready)
            return std::unexpected(ready.error());
        GErrorText error;
        std::string key(id);
        secret_password_clear_sync(
            &m_schema, nullptr, &error.error, "id", key.c_str(), "folder", m_folder.c_str(), nullptr);
        if (error.error)
            return make_error(ErrorCode::Unavailable, "cannot delete from the Secret Service: " + error.text());
        return delete_unnamed_items(key);
    }

    Result<std::vector<std::string>> list() override
    {
        std::lock_guard lock(m_mutex);
        if (auto ready = ensure_unlocked(); !ready)
            return std::unexpected(ready.error());
        GErrorText error;
        FoundItems found { secret_password_search_sync(
            &m_schema, SECRET_SEARCH_ALL, nullptr, &error.error, "folder", m_folder.c_str(), nullptr) };
        if (error.error)
            return make_error(ErrorCode::Unavailable, "cannot list the Secret Service's entries: " + error.text());
        std::vector<std::string> ids;
        for (GList* item = found.items; item; item = item->next) {
            bool present = false;
            auto id = attribute_of(SECRET_RETRIEVABLE(item->data), "id", present);
            if (present)
                ids.push_back(std::move(id));
        }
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
        SecretCollection* collection = secret_collection_for_alias_sync(
            service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error.error);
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

    // Every item of the schema under this id, whichever folder stored it.
    Result<FoundItems> items_with_id(std::string const& id)
    {
        GErrorText error;
        FoundItems found { secret_password_search_sync(
            &m_schema, SECRET_SEARCH_ALL, nullptr, &error.error, "id", id.c_str(), nullptr) };
        if (error.error)
            return make_error(ErrorCode::Unavailable, "cannot search the Secret Service: " + error.text());
        return found;
    }

    // The secret of an item under this id that another folder, or no folder, stored; an item
    // that names no folder comes first.
    Result<std::optional<std::string>> read_any_item(std::string const& id)
    {
        auto found = items_with_id(id);
        if (!found)
            return std::unexpected(found.error());
        SecretRetrievable* chosen = nullptr;
        for (GList* item = found->items; item; item = item->next) {
            bool named = false;
            attribute_of(SECRET_RETRIEVABLE(item->data), "folder", named);
            if (!chosen || !named)
                chosen = SECRET_RETRIEVABLE(item->data);
            if (!named)
                break;
        }
        if (!chosen)
            return std::optional<std::string> {};
        GErrorText error;
        SecretValue* value = secret_retrievable_retrieve_secret_sync(chosen, nullptr, &error.error);
        if (!value)
            return make_error(ErrorCode::Unavailable,
                "cannot read from the Secret Service" + (error.error ? ": " + error.text() : std::string()));
        char const* text = secret_value_get_text(value);
        std::optional<std::string> secret;
        if (text)
            secret = std::string(text);
        secret_value_unref(value);
        if (!secret)
            return make_error(ErrorCode::Unavailable, "the Secret Service holds a key that is not text");
        return secret;
    }

    // Deletes the items under this id that name no folder (stored by an earlier release).
    Result<void> delete_unnamed_items(std::string const& id)
    {
        auto found = items_with_id(id);
        if (!found)
            return std::unexpected(found.error());
        for (GList* item = found->items; item; item = item->next) {
            bool named = false;
            attribute_of(SECRET_RETRIEVABLE(item->data), "folder", named);
            if (named || !SECRET_IS_ITEM(item->data))
                continue;
            GErrorText error;
            if (!secret_item_delete_sync(SECRET_ITEM(item->data), nullptr, &error.error))
                return make_error(ErrorCode::Unavailable, "cannot delete from the Secret Service: " + error.text());
        }
        return {};
    }

    std::string m_schema_name;
    std::string m_folder;
    SecretSchema m_schema {};
    std::mutex m_mutex;
};

}

std::shared_ptr<SecretStore> create_platform_secret_store(
    std::string_view identifier, std::filesystem::path const& data_folder)
{
    return std::make_shared<LibsecretStore>(identifier, data_folder);
}

}
