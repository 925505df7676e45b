#include "platform/gtk/MainWindow.h"

#include <cstring>
#include <iostream>
#include <string>

#include <libsoup/soup.h>

#include "context/AppContext.h"
#include "platform/KnownFolders.h"
#include "platform/gtk/CallbackGuard.h"
#include "platform/gtk/CompositingChoice.h"
#include "platform/gtk/GeneratedPageScripts.h"

namespace tolmi {

namespace {

constexpr char const* console_handler = "tolmiConsole";
// The script world of the reload notice: the page's own scripts cannot reach into it.
constexpr char const* notice_world = "tolmi-notice";

// How many ends of the web process within how long make the window stop loading its page again.
constexpr std::size_t terminations_before_giving_up = 3;
constexpr auto termination_window = std::chrono::minutes(1);
// What the window shows then: plain, with no script and nothing to load.
constexpr char const* gave_up_page = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Tolmi</title></head>
<body style="font: 15px/1.5 system-ui, sans-serif; margin: 3rem auto; max-width: 32rem; color: #111827">
<h1 style="font-size: 1.25rem">Tolmi cannot show its window</h1>
<p>The window's page stopped three times within a minute, so it is not loaded again.
Your recordings and transcripts are kept. Close this window and start Tolmi again.</p>
</body></html>)";

void answer_status(WebKitURISchemeRequest* request, unsigned status, char const* reason, std::string_view text)
{
    auto* bytes = g_bytes_new(text.data(), text.size());
    GObjectRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GObjectRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(text.size())));
    webkit_uri_scheme_response_set_status(response.get(), status, reason);
    webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}

bool is_host_page_uri(char const* uri)
{
    static constexpr std::string_view prefix = "tolmi://localhost/";
    return uri && std::string_view(uri).starts_with(prefix);
}

MainWindow::MainWindow(AppContext const& context, PlatformOptions options)
    : m_context(context)
    , m_options(options)
    , m_pages(*context.assets)
{
}

MainWindow::~MainWindow()
{
    if (m_window)
        gtk_widget_destroy(GTK_WIDGET(m_window)); // runs on_window_destroy
    if (m_web_context)
        g_signal_handlers_disconnect_by_data(m_web_context.get(), this);
    if (m_content)
        g_signal_handlers_disconnect_by_data(m_content.get(), this);
}

Result<std::unique_ptr<MainWindow>> MainWindow::create(AppContext const& context, CommandRegistry const& commands, PlatformOptions options)
{
    std::unique_ptr<MainWindow> window(new MainWindow(context, options));
    if (auto built = window->build(commands); !built)
        return std::unexpected(built.error());
    return window;
}

Result<void> MainWindow::build(CommandRegistry const& commands)
{
    MainWindowConfig const& config = m_context.main_window();

    // Web storage persists between runs, below the application folder.
    auto folders = resolve_known_folders(m_context.config.identifier);
    if (!folders)
        return std::unexpected(folders.error());
    std::string data_dir = (folders->app_data / "webview" / "data").string();
    std::string cache_dir = (folders->app_data / "webview" / "cache").string();
    m_data_manager = GObjectRef<WebKitWebsiteDataManager>(WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER,
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr)));
    m_web_context = GObjectRef<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(m_data_manager.get()));
    if (!m_web_context)
        return make_error(ErrorCode::Internal, "the web view's context cannot be created");

    webkit_web_context_register_uri_scheme(m_web_context.get(), host_scheme, guarded<on_scheme_request>, this, nullptr);
    auto* security = webkit_web_context_get_security_manager(m_web_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, host_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, host_scheme);

    bool const automation = m_options.automation == AutomationMode::On;
    if (automation) {
        webkit_web_context_set_automation_allowed(m_web_context.get(), TRUE);
        g_signal_connect(m_web_context.get(), "automation-started", G_CALLBACK(guarded<on_automation_started>), this);
    }

    m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    if (!m_window)
        return make_error(ErrorCode::Internal, "the window cannot be created");

    WebViewSetup setup { m_context, commands, config.label, m_window };
    m_hooks = create_bridge_hooks(setup);

    m_content = GObjectRef<WebKitUserContentManager>(webkit_user_content_manager_new());
    if (m_hooks.configure_content)
        m_hooks.configure_content(m_content.get());
    if (automation) {
        // Only the test build shows the page's console on the error output.
        g_signal_connect(m_content.get(), (std::string("script-message-received::") + console_handler).c_str(),
            G_CALLBACK(guarded<on_console_message>), this);
        webkit_user_content_manager_register_script_message_handler(m_content.get(), console_handler);
        std::string script(page_scripts::console_forward_script);
        auto* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(m_content.get(), user_script);
        webkit_user_script_unref(user_script);
    }

    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
        "web-context", m_web_context.get(),
        "user-content-manager", m_content.get(),
        "is-controlled-by-automation", automation ? TRUE : FALSE,
        nullptr));
    if (!m_view)
        return make_error(ErrorCode::Internal, "the web view cannot be created");

    auto* settings = webkit_web_view_get_settings(m_view);
    webkit_settings_set_enable_javascript(settings, config.javascript);
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    apply_compositing(settings, choose_compositing(machine_renderer_probe()));

    g_signal_connect(m_view, "decide-policy", G_CALLBACK(guarded<on_decide_policy>), this);
    g_signal_connect(m_view, "permission-request", G_CALLBACK(guarded<on_permission_request>), this);
    g_signal_connect(m_view, "close", G_CALLBACK(guarded<on_view_close>), this);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(guarded<on_web_process_terminated>), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(guarded<on_reload_finished>), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(guarded<on_window_destroy>), this);
    if (m_hooks.attach_view)
        m_hooks.attach_view(m_view);

    gtk_widget_set_name(GTK_WIDGET(m_window), config.label.c_str());
    gtk_window_set_role(m_window, config.label.c_str());
    gtk_window_set_title(m_window, config.title.c_str());
    gtk_window_set_default_size(m_window, config.width, config.height);
    GdkGeometry hints {};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(m_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(m_window, config.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    gtk_window_set_resizable(m_window, config.resizable);
    gtk_window_set_decorated(m_window, config.decorations);
    gtk_window_set_deletable(m_window, config.closable);
    gtk_window_set_skip_taskbar_hint(m_window, config.skip_taskbar);
    gtk_window_set_keep_above(m_window, config.always_on_top);
    gtk_window_set_accept_focus(m_window, config.focusable);

    // The context keeps the icon's pixels for the whole run.
    GObjectRef<GdkPixbuf> icon(gdk_pixbuf_new_from_data(m_context.default_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8,
        default_icon_size, default_icon_size, default_icon_size * 4, nullptr, nullptr));
    gtk_window_set_icon(m_window, icon.get());

    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    load_start_page();
    if (config.visible)
        gtk_widget_show_all(GTK_WIDGET(m_window));
    if (config.focus)
        gtk_window_present(m_window);
    return {};
}

void MainWindow::load_start_page()
{
    // The page setting "index.html" stands for the root path.
    std::string const& url = m_context.main_window().url;
    std::string page = url == "index.html" ? std::string("/") : "/" + url;
    webkit_web_view_load_uri(m_view, (std::string(host_origin) + page).c_str());
}

void MainWindow::serve(WebKitURISchemeRequest* request)
{
    char const* uri = webkit_uri_scheme_request_get_uri(request);
    GError* error = nullptr;
    GUri* parsed = g_uri_parse(uri, static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS), &error);
    if (!parsed) {
        g_error_free(error);
        answer_status(request, 400, "Bad Request", "bad address");
        return;
    }
    std::string host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
    std::string path = g_uri_get_path(parsed);
    g_uri_unref(parsed);
    if (host != "localhost") {
        answer_status(request, 404, "Not Found", "not found");
        return;
    }
    if (path.starts_with("/__bridge/")) {
        if (m_hooks.bridge_request)
            m_hooks.bridge_request(request);
        else
            answer_status(request, 404, "Not Found", "not found");
        return;
    }

    auto answer = m_pages.answer(path);
    if (!answer) {
        answer_status(request, 404, "Not Found", answer.error().message);
        return;
    }
    auto* body = new std::vector<std::uint8_t>(std::move(answer->body));
    auto* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
        [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, body);
    GObjectRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    auto size = static_cast<gint64>(g_bytes_get_size(bytes));
    g_bytes_unref(bytes);
    std::string type(content_type_text(answer->content_type));
    GObjectRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    // fetch() only sees a content type that is among the headers as well.
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void MainWindow::on_scheme_request(WebKitURISchemeRequest* request, gpointer self)
{
    static_cast<MainWindow*>(self)->serve(request);
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self)
{
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        // Frames included: the script message handler cannot tell a foreign frame from the page.
        try {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            auto* request = webkit_navigation_action_get_request(action);
            char const* uri = webkit_uri_request_get_uri(request);
            // The error page the window loads itself once it gave up has no address of its own.
            bool error_page = static_cast<MainWindow*>(self)->m_gave_up && uri && std::strcmp(uri, "about:blank") == 0;
            if (is_host_page_uri(uri) || error_page)
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
        } catch (...) {
            // Refused, not left to WebKit's default, which would let the navigation through.
            webkit_policy_decision_ignore(decision);
            keep_callback_failure(std::current_exception());
        }
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        break;
    }
    return FALSE;
}

gboolean MainWindow::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer)
{
    bool media = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) || WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request);
    if (media && is_host_page_uri(webkit_web_view_get_uri(view)))
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

void MainWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self)
{
    auto* window = static_cast<MainWindow*>(self);
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, window->m_context.config.product_name.c_str());
    auto const& version = window->m_context.package.version;
    webkit_application_info_set_version(info, static_cast<guint64>(version.major), static_cast<guint64>(version.minor),
        static_cast<guint64>(version.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(guarded<on_automation_create_web_view>), self);
}

WebKitWebView* MainWindow::on_automation_create_web_view(WebKitAutomationSession*, gpointer self)
{
    return static_cast<MainWindow*>(self)->m_view;
}

void MainWindow::on_view_close(WebKitWebView*, gpointer self)
{
    auto* window = static_cast<MainWindow*>(self);
    if (window->m_window)
        gtk_window_close(window->m_window);
}

void MainWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self)
{
    // Left alone the view stays blank for good. The host's state (open databases, the file
    // scope) lives here, not in the page, so a fresh page starts on Home with the library.
    // A page whose process keeps ending would reload without end, so after a few in a short
    // while the window gives up and says so.
    auto* window = static_cast<MainWindow*>(self);
    char const* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "it crashed"
        : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it went over its memory limit"
                                                             : "it was ended on request";
    if (window->m_gave_up) {
        std::cerr << "tolmi: the web process of the error page ended (" << why << ")\n";
        return;
    }
    auto now = std::chrono::steady_clock::now();
    auto& ended = window->m_terminations;
    while (!ended.empty() && now - ended.front() >= termination_window)
        ended.pop_front();
    ended.push_back(now);
    if (ended.size() >= terminations_before_giving_up) {
        std::cerr << "tolmi: the web process ended (" << why << ") " << ended.size()
                  << " times within a minute; showing an error page instead of the page\n";
        window->m_gave_up = true;
        window->m_notice_pending = false;
        webkit_web_view_load_html(view, gave_up_page, nullptr);
        return;
    }
    std::cerr << "tolmi: the web process ended (" << why << "); loading the page again\n";
    window->m_notice_pending = true;
    window->load_start_page();
}

void MainWindow::on_reload_finished(WebKitWebView* view, WebKitLoadEvent event, gpointer self)
{
    auto* window = static_cast<MainWindow*>(self);
    if (event != WEBKIT_LOAD_FINISHED || !window->m_notice_pending)
        return;
    // Once, in the page that was loaded again; a later load of the page says nothing.
    window->m_notice_pending = false;
    std::string script(page_scripts::reload_notice_script);
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, notice_world, nullptr, nullptr, nullptr, nullptr);
}

void MainWindow::on_window_destroy(GtkWidget*, gpointer self)
{
    // The window's own handlers run before its children go: the view still exists here.
    auto* window = static_cast<MainWindow*>(self);
    if (window->m_hooks.detach)
        window->m_hooks.detach();
    if (window->m_view)
        g_signal_handlers_disconnect_by_data(window->m_view, window);
    g_signal_handlers_disconnect_by_data(window->m_window, window);
    window->m_window = nullptr;
    window->m_view = nullptr;
}

void MainWindow::on_console_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    auto* value = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_to_string(value);
    std::cerr << "console " << (text ? text : "") << '\n';
    g_free(text);
}

}
