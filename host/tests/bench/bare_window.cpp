// The baselines of the host's figures: a bare WebKitGTK window of the same size that loads one
// page from the same kind of scheme, with persistent website data as the host has, and with the
// web view's compositing chosen as the host chooses it. Without an argument the page is trivial
// (the cold-start figure); with "pulse" it shows only a 64px round red button with the record
// button's pulse drawn the same way, a disc behind the button scaled and faded (the CPU at rest);
// with "bars" only the recorder's five level bars, animated as the recorder panel animates them
// (the CPU while recording).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "platform/gtk/CompositingChoice.h"

namespace {

constexpr std::string_view trivial_page
    = "<!doctype html><html><body style=\"margin:0;background:#7c3aed\"><p>bare</p></body></html>";

constexpr std::string_view pulse_page = R"(<!doctype html><html><head><style>
body { margin: 0; background: #f8f7fc; }
.row { display: flex; justify-content: center; padding-top: 200px; isolation: isolate; }
button { position: relative; width: 64px; height: 64px; border: 0; border-radius: 9999px; background: #ef4444; }
button::before { content: ''; position: absolute; inset: 0; z-index: -1; border-radius: inherit;
  background-color: #ef44444d; pointer-events: none; animation: pulse-ring 1.5s ease-in-out infinite; }
@keyframes pulse-ring {
  0% { transform: scale(1); opacity: 1; }
  70% { transform: scale(1.375); opacity: 0; }
  100% { transform: scale(1); opacity: 0; }
}
</style></head><body><div class="row"><button></button></div></body></html>)";

// The recorder's five level bars alone, drawn as the recorder panel draws them: the row sized as
// its bars and contained, each bar's height animated between 8 and 24px.
constexpr std::string_view bars_page = R"(<!doctype html><html><head><style>
body { margin: 0; background: #f8f7fc; }
.row { display: flex; align-items: center; gap: 4px; width: 36px; height: 48px; margin: 200px auto 0; contain: strict; }
.bar { width: 4px; height: 8px; border-radius: 9999px; background: #ef4444; animation: waveform 1.2s ease-in-out infinite; }
.bar:nth-child(2) { animation-delay: -1s; }
.bar:nth-child(3) { animation-delay: -0.8s; }
.bar:nth-child(4) { animation-delay: -0.6s; }
.bar:nth-child(5) { animation-delay: -0.4s; }
@keyframes waveform { 0%, 100% { height: 8px; } 50% { height: 24px; } }
</style></head><body><div class="row"><i class="bar"></i><i class="bar"></i><i class="bar"></i><i class="bar"></i><i class="bar"></i></div></body></html>)";

void serve(WebKitURISchemeRequest* request, gpointer page)
{
    auto const* text = static_cast<std::string_view const*>(page);
    GInputStream* stream
        = g_memory_input_stream_new_from_data(text->data(), static_cast<gssize>(text->size()), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(text->size()), "text/html");
    g_object_unref(stream);
}

}

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    std::string_view const mode = argc > 1 ? argv[1] : "";
    std::string_view const* page = mode == "pulse" ? &pulse_page : mode == "bars" ? &bars_page : &trivial_page;
    std::string base = std::string(g_get_user_data_dir()) + "/bare-window";
    auto* manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
        (base + "/data").c_str(), "base-cache-directory", (base + "/cache").c_str(), nullptr));
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    webkit_web_context_register_uri_scheme(
        context, "tolmi", serve, const_cast<std::string_view*>(page), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "tolmi");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), mode.empty() ? "Bare" : "Bare window");
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    tolmi::apply_compositing(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
        tolmi::choose_compositing(tolmi::machine_renderer_probe()));
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "tolmi://localhost/");
    gtk_widget_show_all(window);
    gtk_main();
    g_object_unref(context);
    g_object_unref(manager);
    return 0;
}
