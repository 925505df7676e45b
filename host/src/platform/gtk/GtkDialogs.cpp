#include "platform/gtk/GtkDialogs.h"

#include "platform/Dialogs.h"
#include "platform/gtk/CallbackGuard.h"

namespace tolmi {

namespace {

constexpr char const* owner_mark = "tolmi-dialog-owner";

// The marked window that is not being destroyed, looked up as each dialog opens.
GtkWindow* dialog_owner()
{
    GtkWindow* owner = nullptr;
    GList* windows = gtk_window_list_toplevels(); // the list only is ours, not the windows
    for (GList* it = windows; it && !owner; it = it->next) {
        auto* window = GTK_WINDOW(it->data);
        if (g_object_get_data(G_OBJECT(window), owner_mark) && !gtk_widget_in_destruction(GTK_WIDGET(window)))
            owner = window;
    }
    g_list_free(windows);
    return owner;
}

bool has_extension(std::string const& file_name)
{
    auto dot = file_name.rfind('.');
    return dot != std::string::npos && dot != 0 && dot + 1 < file_name.size();
}

struct SaveRequest {
    std::function<void(std::optional<std::filesystem::path>)> done;
    std::string default_extension;
};

void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data)
{
    auto* request = static_cast<SaveRequest*>(data);
    std::optional<std::filesystem::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (char* file_name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            std::filesystem::path path(file_name);
            g_free(file_name);
            // A name typed without an extension gets the first filter's first one.
            if (!request->default_extension.empty() && !has_extension(path.filename().string()))
                path += "." + request->default_extension;
            chosen = std::move(path);
        }
    }
    auto done = std::move(request->done);
    delete request;
    g_object_unref(dialog);
    done(std::move(chosen));
}

void on_message_response(GtkDialog* dialog, gint, gpointer data)
{
    auto* done = static_cast<std::function<void()>*>(data);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    (*done)();
    delete done;
}

class GtkDialogs final : public Dialogs {
public:
    void show_save(SaveDialogOptions options, std::function<void(std::optional<std::filesystem::path>)> done) override
    {
        GtkFileChooserNative* chooser
            = gtk_file_chooser_native_new("Save File", dialog_owner(), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
        if (!chooser) {
            done(std::nullopt);
            return;
        }
        auto* dialog = GTK_FILE_CHOOSER(chooser);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        gtk_file_chooser_set_do_overwrite_confirmation(dialog, TRUE);

        std::filesystem::path default_path(options.default_path);
        if (default_path.has_parent_path() && default_path.is_absolute())
            gtk_file_chooser_set_current_folder(dialog, default_path.parent_path().c_str());
        if (!default_path.filename().empty())
            gtk_file_chooser_set_current_name(dialog, default_path.filename().c_str());

        auto* request = new SaveRequest { std::move(done), {} };
        for (auto const& filter : options.filters) {
            GtkFileFilter* file_filter = gtk_file_filter_new();
            gtk_file_filter_set_name(file_filter, filter.name.c_str());
            for (auto const& extension : filter.extensions)
                gtk_file_filter_add_pattern(file_filter, extension == "*" ? "*" : ("*." + extension).c_str());
            gtk_file_chooser_add_filter(dialog, file_filter);
        }
        if (!options.filters.empty() && !options.filters.front().extensions.empty()
            && options.filters.front().extensions.front() != "*")
            request->default_extension = options.filters.front().extensions.front();

        g_signal_connect(chooser, "response", G_CALLBACK(guarded<on_save_response>), request);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    }

    void show_message(std::string title, std::string message, std::function<void()> done) override
    {
        // The message goes in as an argument, never as the format.
        GtkWidget* box = gtk_message_dialog_new(dialog_owner(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
            GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", message.c_str());
        gtk_window_set_title(GTK_WINDOW(box), title.c_str());
        g_signal_connect(box, "response", G_CALLBACK(guarded<on_message_response>), new std::function<void()>(std::move(done)));
        gtk_widget_show(box);
    }
};

}

void mark_dialog_owner(GtkWindow* window)
{
    g_object_set_data(G_OBJECT(window), owner_mark, GINT_TO_POINTER(1));
}

std::shared_ptr<Dialogs> create_platform_dialogs()
{
    return std::make_shared<GtkDialogs>();
}

}
