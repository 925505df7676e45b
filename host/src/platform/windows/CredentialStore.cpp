#include "platform/SecretStore.h"

#include <algorithm>

#include <windows.h>

#include <wincred.h>

#include "platform/windows/WideText.h"

namespace tolmi {

namespace {

// The system's limit for a credential's blob since Windows Vista (5 x 512 bytes); the headers
// may still name the older 512.
constexpr std::size_t max_secret_bytes = 5 * 512;

// One generic credential per id in the user's Credential Manager, its target the application's
// prefix followed by the id ("com.tolmi.app:secret:<id>"), its blob the secret's UTF-8 bytes.
// The Credential Manager is the user's own and so is the data folder (the user's roaming
// application data), so one store never serves two data folders: the folder needs no place in
// the target. The calls are the system's own and safe from any thread; the object holds nothing
// mutable.
class CredentialStore final : public SecretStore {
public:
    explicit CredentialStore(std::string_view identifier)
        : m_prefix(wide_from_utf8(identifier) + L":secret:")
    {
    }

    Result<std::optional<std::string>> get(std::string_view id) override
    {
        auto target = target_of(id);
        if (!target)
            return std::unexpected(target.error());
        PCREDENTIALW credential = nullptr;
        if (!CredReadW(target->c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
            DWORD code = GetLastError();
            if (code == ERROR_NOT_FOUND)
                return std::nullopt;
            return make_error(ErrorCode::Unavailable, "cannot read from the credential store: " + system_error_text(code));
        }
        std::string secret(reinterpret_cast<char const*>(credential->CredentialBlob), credential->CredentialBlobSize);
        SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
        CredFree(credential);
        return secret;
    }

    Result<void> set(std::string_view id, std::string_view secret) override
    {
        auto target = target_of(id);
        if (!target)
            return std::unexpected(target.error());
        if (secret.size() > max_secret_bytes)
            return make_error(ErrorCode::InvalidArgument,
                "the secret is longer than the credential store's " + std::to_string(max_secret_bytes) + " bytes");
        std::wstring user = wide_from_utf8(id);
        CREDENTIALW credential {};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = target->data();
        credential.UserName = user.data();
        credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
        credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
        // Kept for this user on this machine, across log-ons; never roams to other machines.
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        if (!CredWriteW(&credential, 0))
            return make_error(ErrorCode::Unavailable, "cannot write to the credential store: " + system_error_text(GetLastError()));
        return {};
    }

    Result<void> remove(std::string_view id) override
    {
        auto target = target_of(id);
        if (!target)
            return std::unexpected(target.error());
        if (!CredDeleteW(target->c_str(), CRED_TYPE_GENERIC, 0)) {
            DWORD code = GetLastError();
            if (code != ERROR_NOT_FOUND)
                return make_error(ErrorCode::Unavailable, "cannot delete from the credential store: " + system_error_text(code));
        }
        return {};
    }

    Result<std::vector<std::string>> list() override
    {
        std::wstring filter = m_prefix + L"*";
        DWORD count = 0;
        PCREDENTIALW* credentials = nullptr;
        std::vector<std::string> ids;
        if (!CredEnumerateW(filter.c_str(), 0, &count, &credentials)) {
            DWORD code = GetLastError();
            if (code == ERROR_NOT_FOUND)
                return ids;
            return make_error(ErrorCode::Unavailable, "cannot list the credential store's entries: " + system_error_text(code));
        }
        for (DWORD i = 0; i < count; ++i) {
            std::wstring_view target = credentials[i]->TargetName ? credentials[i]->TargetName : L"";
            // The filter's wildcard is the system's; the prefix is checked here as well.
            if (credentials[i]->Type == CRED_TYPE_GENERIC && target.size() > m_prefix.size() && target.starts_with(m_prefix))
                ids.push_back(utf8_from_wide(target.substr(m_prefix.size())));
        }
        CredFree(credentials);
        std::sort(ids.begin(), ids.end());
        return ids;
    }

private:
    Result<std::wstring> target_of(std::string_view id) const
    {
        std::wstring wide = wide_from_utf8(id);
        if (id.empty() || wide.empty())
            return make_error(ErrorCode::InvalidArgument, "a secret's id must be non-empty UTF-8 text");
        // The enumeration filter ends in a wildcard, so an id holding one would be ambiguous.
        if (wide.find(L'*') != std::wstring::npos)
            return make_error(ErrorCode::InvalidArgument, "a secret's id must not contain \"*\"");
        std::wstring target = m_prefix + wide;
        if (target.size() > CRED_MAX_GENERIC_TARGET_NAME_LENGTH)
            return make_error(ErrorCode::InvalidArgument, "a secret's id is too long for the credential store");
        return target;
    }

    std::wstring m_prefix;
};

}

std::shared_ptr<SecretStore> create_platform_secret_store(std::string_view identifier, std::filesystem::path const&)
{
    return std::make_shared<CredentialStore>(identifier);
}

}
