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

// The name the file gets: the dots it ends with go, and one without an extension then takes
// the default one ("notes." is notes.txt, not notes..txt; "notes.txt." is notes.txt).
std::filesystem::path final_path(std::filesystem::path path, std::string const& default_extension)
{
    std::string name = path.filename().string();
    if (default_extension.empty() || has_extension(name))
        return path;
    if (auto kept = name.find_last_not_of('.'); kept != std::string::npos)
        name.erase(kept + 1);
    return path.replace_filename(has_extension(name) ? name : name + "." + default_extension);
}

struct SaveRequest {
    SaveDialogOptions options;
    std::function<void(std::optional<std::filesystem::path>)> done;
    std::string default_extension;
    std::filesystem::path chosen;
};

void open_save_chooser(SaveRequest* request, std::filesystem::path const& start);

void finish_save(SaveRequest* request, std::optional<std::filesystem::path> chosen)
{
    auto done = std::move(request->done);
    delete request;
    done(std::move(chosen));
}

void on_replace_response(GtkDialog* question, gint response, gpointer data)
{
    auto* request = static_cast<SaveRequest*>(data);
    gtk_widget_destroy(GTK_WIDGET(question));
    if (response == GTK_RESPONSE_ACCEPT)
        finish_save(request, request->chosen);
    else
        open_save_chooser(request, request->chosen); // back to choosing, as declining always is
}

// The chooser's own overwrite question only sees the name as typed, before the extension is
// added, so the question is asked here, of the name the file will really have.
void ask_before_replacing(SaveRequest* request)
{
    GtkWidget* question = gtk_message_dialog_new(dialog_owner(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "A file named \u201c%s\u201d already exists. Do you want to replace it?",
        request->chosen.filename().c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(question),
        "The file already exists in \u201c%s\u201d. Replacing it will overwrite its contents.", request->chosen.parent_path().c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(question), "_Cancel", GTK_RESPONSE_CANCEL, "_Replace", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_CANCEL);
    gtk_window_set_title(GTK_WINDOW(question), "Replace File");
    g_signal_connect(question, "response", G_CALLBACK(guarded<on_replace_response>), request);
    gtk_widget_show(question);
}

void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data)
{
    auto* request = static_cast<SaveRequest*>(data);
    std::optional<std::filesystem::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (char* file_name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = final_path(file_name, request->default_extension);
            g_free(file_name);
        }
    }
    g_object_unref(dialog);
    std::error_code error;
    if (chosen && std::filesystem::exists(std::filesystem::symlink_status(*chosen, error))) {
        request->chosen = std::move(*chosen);
        ask_before_replacing(request);
        return;
    }
    finish_save(request, std::move(chosen));
}

// Opens the chooser for `request`; `start` is the default path: a file name, or a path whose
// folder the chooser opens in.
void open_save_chooser(SaveRequest* request, std::filesystem::path const& start)
{
    GtkFileChooserNative* chooser
        = gtk_file_chooser_native_new("Save File", dialog_owner(), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    if (!chooser) {
        finish_save(request, std::nullopt);
        return;
    }
    auto* dialog = GTK_FILE_CHOOSER(chooser);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);

    if (start.has_parent_path() && start.is_absolute())
        gtk_file_chooser_set_current_folder(dialog, start.parent_path().c_str());
    if (!start.filename().empty())
        gtk_file_chooser_set_current_name(dialog, start.filename().c_str());

    for (auto const& filter : request->options.filters) {
        GtkFileFilter* file_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(file_filter, filter.name.c_str());
        for (auto const& extension : filter.extensions)
            gtk_file_filter_add_pattern(file_filter, extension == "*" ? "*" : ("*." + extension).c_str());
        gtk_file_chooser_add_filter(dialog, file_filter);
    }

    g_signal_connect(chooser, "response", G_CALLBACK(guarded<on_save_response>), request);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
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
        auto* request = new SaveRequest { std::move(options), std::move(done), {}, {} };
        auto const& filters = request->options.filters;
        if (!filters.empty() && !filters.front().extensions.empty() && filters.front().extensions.front() != "*")
            request->default_extension = filters.front().extensions.front();
        std::filesystem::path start(request->options.default_path);
        open_save_chooser(request, start);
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
