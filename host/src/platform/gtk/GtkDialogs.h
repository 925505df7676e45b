#pragma once

#include <gtk/gtk.h>

namespace tolmi {

// Makes `window` the one the platform's dialogs are modal for, for as long as it exists: the
// mark lives on the window itself, so no dialog can ever be given a window that has gone.
// Main thread only.
void mark_dialog_owner(GtkWindow* window);

}
