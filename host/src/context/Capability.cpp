#include "context/Capability.h"

#include <algorithm>

namespace tolmi {

bool Capability::allows(std::string_view command, std::string_view window_label, PageOrigin origin) const
{
    if (origin != PageOrigin::Host)
        return false;
    if (denied.contains(command))
        return false;
    auto it = allowed.find(command);
    if (it == allowed.end())
        return false;
    return std::ranges::any_of(it->second, [&](Grant const& grant) {
        return grant.origin == GrantOrigin::Local && std::ranges::find(grant.window_labels, window_label) != grant.window_labels.end();
    });
}

}
