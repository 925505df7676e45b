// Asks an X11 window to close the way a window manager's close box does: a WM_DELETE_WINDOW
// client message. Usage: close_window <window id>
#include "close_request.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: close_window <window id>\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "close_window: cannot open the display\n");
        return 1;
    }
    Window window = std::strtoul(argv[1], nullptr, 0);
    send_close_request(display, window);
    XCloseDisplay(display);
    return 0;
}
