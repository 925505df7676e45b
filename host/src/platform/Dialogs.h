#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolmi {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions; // without the dot: "txt"
};

struct SaveDialogOptions {
    std::string default_path; // a file name, or a path whose folder the dialog opens in
    std::vector<FileFilter> filters; // in order; the first filter's first extension is the default
};

// The native dialogs, owned by the main window and modal for it. Called on the main thread
// only; each call returns at once and calls `done` on the main thread when the dialog closes.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // `done` gets the chosen absolute path, or nothing when the user cancelled or the dialog failed.
    virtual void show_save(SaveDialogOptions options, std::function<void(std::optional<std::filesystem::path>)> done) = 0;
    // An information box with `title`, `message` and one OK button (Esc closes it too).
    virtual void show_message(std::string title, std::string message, std::function<void()> done) = 0;
};

// The platform's dialogs, owned by the application's main window once it exists.
std::shared_ptr<Dialogs> create_platform_dialogs();

}
