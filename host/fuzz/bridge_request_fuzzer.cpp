// Feeds arbitrary page requests, as JSON messages and as byte requests with their headers,
// through the codecs and the dispatcher into the real path, file, dialog and secrets services.
// The file scope allows no folder, so no input can touch the disk.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bridge/BridgeDispatcher.h"
#include "bridge/RequestCodec.h"
#include "services/dialog/DialogService.h"
#include "services/fs/FsService.h"
#include "services/path/PathService.h"
#include "services/secrets/SecretsService.h"

namespace {

using namespace tolmi;

class InlineRunner final : public TaskRunner {
public:
    void post_worker(std::function<void()> task) override { task(); }
    void post_main(std::function<void()> task) override { task(); }
};

class AnyCommand final : public CommandPermissions {
public:
    bool allows(std::string_view command, std::string_view window, PageOrigin origin) const override
    {
        return !command.starts_with("secrets.delete") && window == "main" && origin == PageOrigin::Host;
    }
};

class NoDialogs final : public Dialogs {
public:
    void show_save(SaveDialogOptions, std::function<void(std::optional<std::filesystem::path>)> done) override
    {
        done(std::nullopt);
    }
    void show_message(std::string, std::string, std::function<void()> done) override { done(); }
};

class MemorySecrets final : public SecretStore {
public:
    Result<std::optional<std::string>> get(std::string_view id) override
    {
        auto it = m_secrets.find(std::string(id));
        return it == m_secrets.end() ? std::nullopt : std::optional(it->second);
    }
    Result<void> set(std::string_view id, std::string_view secret) override
    {
        if (m_secrets.size() < 64)
            m_secrets[std::string(id)] = secret;
        return {};
    }
    Result<void> remove(std::string_view id) override
    {
        m_secrets.erase(std::string(id));
        return {};
    }
    Result<std::vector<std::string>> list() override { return std::vector<std::string>(m_secrets.size()); }

private:
    std::map<std::string, std::string> m_secrets;
};

struct Bridge {
    Bridge()
    {
        auto scope = std::make_shared<FileScopeGuard>(std::vector<std::filesystem::path> {});
        FsService(scope).register_commands(registry);
        KnownFolders folders;
        folders.app_data = "/nonexistent/com.tolmi.app";
        PathService(folders, PathFlavor::Posix).register_commands(registry);
        DialogService(std::make_shared<NoDialogs>(), scope, "Tolmi").register_commands(registry);
        SecretsService(std::make_shared<MemorySecrets>()).register_commands(registry);
    }
    CommandRegistry registry;
    AnyCommand permissions;
    InlineRunner runner;
    BridgeDispatcher dispatcher { registry, permissions, RunKey("k"), runner };
};

// Splits the input at newlines into at most `count` fields; the last keeps the rest.
std::vector<std::string> fields(std::string_view input, std::size_t count)
{
    std::vector<std::string> out;
    while (out.size() + 1 < count) {
        auto end = input.find('\n');
        if (end == std::string_view::npos)
            break;
        out.emplace_back(input.substr(0, end));
        input.remove_prefix(end + 1);
    }
    out.emplace_back(input);
    return out;
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    static Bridge bridge;
    if (size == 0)
        return 0;
    std::string_view input(reinterpret_cast<char const*>(data) + 1, size - 1);
    PageSender sender { (data[0] & 2) ? "main" : "other", (data[0] & 4) ? PageOrigin::Host : PageOrigin::Foreign, 1 };
    int answers = 0;
    if ((data[0] & 1) == 0) {
        auto outcome = handle_message(bridge.dispatcher, input, sender, [&](MessageAnswer reply) {
            ++answers;
            // Every reply must be JSON the page can parse.
            if (nlohmann::json::parse(reply.text.view(), nullptr, false).is_discarded())
                __builtin_trap();
        });
        if ((outcome == DispatchOutcome::Dropped) != (answers == 0) || answers > 1)
            __builtin_trap();
        return 0;
    }
    // command \n key \n path \n options \n args \n body; an empty header field stands for none.
    auto parts = fields(input, 6);
    parts.resize(6);
    auto optional = [](std::string const& text) { return text.empty() ? std::nullopt : std::optional(text); };
    ByteRequestHeaders headers { optional(parts[1]), optional(parts[2]), optional(parts[3]), optional(parts[4]) };
    auto body = std::make_shared<MemoryBodyStream>(std::vector<std::uint8_t>(parts[5].begin(), parts[5].end()));
    auto outcome = handle_byte_request(bridge.dispatcher, parts[0], headers, std::move(body), sender, [&](HttpReply reply) {
        ++answers;
        if (reply.status != 200 && nlohmann::json::parse(reply.body, nullptr, false).is_discarded())
            __builtin_trap();
    });
    if ((outcome == DispatchOutcome::Dropped) != (answers == 0) || answers > 1)
        __builtin_trap();
    return 0;
}
