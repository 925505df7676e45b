#pragma once

#include <functional>
#include <string>

#include <webkit2/webkit2.h>

#include "bridge/CommandRegistry.h"

namespace tolmi {

struct AppContext;

// What the bridge is given when the window "main" sets up its web view.
struct WebViewSetup {
    AppContext const& context;
    CommandRegistry const& commands;
    std::string window_label;
    GtkWindow* window { nullptr }; // owner of dialogs
};

// The places where the command bridge attaches to the web view. Every hook runs on the main
// thread; an empty hook is skipped. The window itself already refuses every navigation
// outside tolmi://localhost/ and serves the pages.
struct WebViewHooks {
    // Before the view is created: user scripts (injected into the main frame before the page's
    // scripts run) and script message handlers on the view's content manager.
    std::function<void(WebKitUserContentManager*)> configure_content;
    // Once the view exists, before its first load: signals such as load-changed.
    std::function<void(WebKitWebView*)> attach_view;
    // A request on tolmi://localhost/__bridge/<command>; the hook answers it itself, now or
    // later. Without this hook such a request is answered 404.
    std::function<void(WebKitURISchemeRequest*)> bridge_request;
    // Runs once when the window is being destroyed (closed, or at exit), while the view still
    // exists: disconnect from the view here.
    std::function<void()> detach;
};

// Builds the bridge's hooks for the window "main".
WebViewHooks create_bridge_hooks(WebViewSetup const&);

}
