#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/BridgeRequest.h"

namespace tolmi {

enum class GrantOrigin {
    Local, // pages the host served on its own scheme
};

// One permission that allows a request: from which windows and pages.
struct Grant {
    std::vector<std::string> window_labels; // exact labels, no wildcards
    std::vector<std::string> web_view_labels;
    GrantOrigin origin { GrantOrigin::Local };
};

// A folder the file requests may reach, at any depth below it.
enum class ScopeFolder {
    AppData,
    Documents,
    Desktop,
    Downloads,
};

struct FileScope {
    std::vector<ScopeFolder> allowed;
    std::vector<ScopeFolder> denied;
};

// The resolved capability of the main window. Built once, then read-only: safe to read from
// any thread without a lock.
struct Capability {
    std::string identifier;
    std::map<std::string, std::vector<Grant>, std::less<>> allowed;
    std::map<std::string, std::vector<Grant>, std::less<>> denied;
    std::map<std::string, std::vector<std::string>, std::less<>> command_scopes;
    FileScope file_scope;

    // True when a grant of `command` matches the window and the page is one the host served.
    bool allows(std::string_view command, std::string_view window_label, PageOrigin origin) const;
};

// The permissions a service (or request family) defines: one allowing each of its requests.
struct PermissionManifest {
    std::string name;
    std::vector<std::string> allow;
};

struct PermissionAuthority {
    std::vector<PermissionManifest> manifests;
    Capability capability;
};

}
