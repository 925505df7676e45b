#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Error.h"

namespace tolmi {

// The platform's protected store for the application's secrets (the model entries' API keys),
// one secret per id. Calls block and may run on any thread; implementations are safe for
// concurrent use. No error text may contain a secret.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual Result<std::optional<std::string>> get(std::string_view id) = 0;
    virtual Result<void> set(std::string_view id, std::string_view secret) = 0;
    // Removing an id that holds nothing is no error.
    virtual Result<void> remove(std::string_view id) = 0;
    virtual Result<std::vector<std::string>> list() = 0;
};

// The platform's store for the application named by `identifier` ("com.tolmi.app") whose data
// lives in `data_folder`: where several data folders can share one store, list() answers only
// the ids this folder stored, and remove() never touches another folder's secrets. Connects
// lazily: building it never fails, an unavailable store answers each call with an error.
std::shared_ptr<SecretStore> create_platform_secret_store(
    std::string_view identifier, std::filesystem::path const& data_folder);

}
