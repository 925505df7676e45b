#pragma once

#include <gtk/gtk.h>

namespace tolmi {

// The window the platform's dialogs are modal for; set by the bridge when the window "main"
// is built and cleared when it goes. Main thread only.
void set_dialog_owner(GtkWindow* owner);

}
