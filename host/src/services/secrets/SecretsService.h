#pragma once

#include <memory>

#include "platform/SecretStore.h"
#include "services/Service.h"

namespace tolmi {

// secrets.get {id} → text or null; secrets.set {id, secret} → null; secrets.delete {id} →
// null; secrets.list {} → list of ids. Worker-thread handlers over a store that is safe for
// concurrent use. No reply or error text carries a secret except secrets.get's own answer.
class SecretsService final : public Service {
public:
    explicit SecretsService(std::shared_ptr<SecretStore> store);

    std::string_view name() const override { return "secrets"; }
    void register_commands(CommandRegistry& registry, AppContext const& context) override;
    void register_commands(CommandRegistry& registry);

private:
    std::shared_ptr<SecretStore> m_store;
};

}
