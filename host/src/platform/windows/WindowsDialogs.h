#pragma once

#include <string>
#include <vector>

#include <windows.h>

#include "platform/Dialogs.h"

namespace tolmi {

// The window the dialogs are modal for, once the window layer has one; none until then.
// Main thread only.
void set_dialog_owner(HWND owner);

// What the save dialog lists: one entry per filter, in order, each its name and its
// extensions as a pattern ("*.txt;*.md"); the default extension is the first filter's first.
struct SaveDialogFileTypes {
    std::vector<std::wstring> names;
    std::vector<std::wstring> patterns;
    std::wstring default_extension;
};

SaveDialogFileTypes save_dialog_file_types(std::vector<FileFilter> const& filters);

}
