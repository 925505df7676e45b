#pragma once

namespace tolmi {

// GLib's error messages are fatal: GLib aborts the process right after writing one. WebKit ends
// the host that way when it cannot start the web view's process (one that dies while it
// starts), which would leave a trap signal and no word of the host's own. From this call on,
// such a message ends the process as every other failure does: the "Tolmi stopped: " line with
// its text, then exit code 101. Every other message goes to GLib's own writer. Any thread; the
// first call installs it, later calls change nothing.
void end_run_on_fatal_log();

}
