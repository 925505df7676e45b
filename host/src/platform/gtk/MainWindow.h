#pragma once

#include <chrono>
#include <deque>
#include <memory>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "assets/PageServer.h"
#include "bridge/CommandRegistry.h"
#include "base/Error.h"
#include "platform/Application.h"
#include "platform/gtk/GObjectRef.h"
#include "platform/gtk/WebViewHooks.h"

namespace tolmi {

struct AppContext;

inline constexpr char const* host_scheme = "tolmi";
inline constexpr char const* host_origin = "tolmi://localhost";

// True for a URI of the host's own pages: tolmi://localhost/...
bool is_host_page_uri(char const* uri);

// The window "main" with its web view on tolmi://localhost/. Created, used and destroyed on
// the main thread only.
class MainWindow {
public:
    static Result<std::unique_ptr<MainWindow>> create(AppContext const&, CommandRegistry const&, PlatformOptions);
    ~MainWindow();

    MainWindow(MainWindow const&) = delete;
    MainWindow& operator=(MainWindow const&) = delete;

    GtkWindow* window() const { return m_window; }
    WebKitWebView* web_view() const { return m_view; }

private:
    MainWindow(AppContext const&, PlatformOptions);

    Result<void> build(CommandRegistry const&);
    void serve(WebKitURISchemeRequest*);
    void load_start_page();

    static void on_scheme_request(WebKitURISchemeRequest*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer self);
    static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer self);
    static void on_view_close(WebKitWebView*, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    static void on_reload_finished(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static void on_window_destroy(GtkWidget*, gpointer self);
    static void on_console_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);

    AppContext const& m_context;
    PlatformOptions m_options;
    PageServer m_pages;
    WebViewHooks m_hooks;
    GObjectRef<WebKitWebsiteDataManager> m_data_manager;
    GObjectRef<WebKitWebContext> m_web_context;
    GObjectRef<WebKitUserContentManager> m_content;
    GtkWindow* m_window { nullptr }; // owned by GTK's toplevel list until destroyed
    WebKitWebView* m_view { nullptr }; // owned by the window
    // When the web view's process ended lately: how often the window reloaded its page for it.
    std::deque<std::chrono::steady_clock::time_point> m_terminations;
    bool m_notice_pending { false }; // the page loading now says why it was reloaded
    bool m_gave_up { false };        // the error page is shown in place of the page
};

}
