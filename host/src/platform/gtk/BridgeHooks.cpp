#include "platform/gtk/WebViewHooks.h"

namespace tolmi {

// The page is served without a bridge until the command bridge attaches here.
WebViewHooks create_bridge_hooks(WebViewSetup const&)
{
    return {};
}

}
