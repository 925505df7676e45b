// Measures a cold start: starts a program, waits until its window titled <title> shows a pixel
// of <rrggbb>, prints the time from exec to that frame and the resident memory of the program
// and its web processes, then closes the window as its close box does and waits for the exit.
//   paint_timer <title> <rrggbb> <program> [args...]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "../functional/close_request.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string window_title(Display* display, Window window)
{
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success && data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return title;
}

Window find_window(Display* display, std::string const& title)
{
    Window root_return, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable
            && window_title(display, children[i]) == title)
            found = children[i];
    }
    if (children)
        XFree(children);
    return found;
}

bool shows_colour(Display* display, Window window, unsigned long rgb)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return false;
    XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image)
        return false;
    bool found = false;
    for (int y = 0; y < image->height && !found; y += 2)
        for (int x = 0; x < image->width && !found; x += 2)
            found = (XGetPixel(image, x, y) & 0xFFFFFF) == rgb;
    XDestroyImage(image);
    return found;
}

long rss_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:"))
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

std::vector<pid_t> children_of(pid_t parent)
{
    std::vector<pid_t> found;
    for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string text;
        try {
            std::ifstream stat(entry.path() / "stat");
            text.assign(std::istreambuf_iterator<char>(stat), {});
        } catch (std::exception const&) {
            continue; // the process ended while we looked
        }
        auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        int ppid = 0;
        char state;
        if (std::sscanf(text.c_str() + close + 2, "%c %d", &state, &ppid) == 2 && ppid == parent)
            found.push_back(std::stoi(name));
    }
    return found;
}

std::string command_name(pid_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}

// Windows come and go while we look (menus, the leader window): their errors mean "not this one".
int ignore_x_errors(Display*, XErrorEvent*)
{
    return 0;
}

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: paint_timer <title> <rrggbb> <program> [args...]\n");
        return 2;
    }
    std::string title = argv[1];
    unsigned long rgb = std::strtoul(argv[2], nullptr, 16);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "paint_timer: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(ignore_x_errors);

    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        execv(argv[3], argv + 3);
        _exit(127);
    }
    auto deadline = start + std::chrono::seconds(30);
    Window window = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!window)
            window = find_window(display, title);
        if (window && shows_colour(display, window, rgb))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto painted = std::chrono::steady_clock::now();
    if (painted >= deadline) {
        std::fprintf(stderr, "paint_timer: %s never showed #%06lx\n", title.c_str(), rgb);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return 1;
    }
    // Memory once the page has settled.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    long host = rss_kib(child);
    long web = 0;
    long network = 0;
    for (pid_t helper : children_of(child)) {
        std::string name = command_name(helper);
        if (name.find("WebProcess") != std::string::npos || name.find("WebKitWebProces") != std::string::npos)
            web += rss_kib(helper);
        else if (name.find("Network") != std::string::npos)
            network += rss_kib(helper);
    }
    std::printf("%.1f %ld %ld %ld\n", std::chrono::duration<double, std::milli>(painted - start).count(), host, web, network);

    send_close_request(display, window);
    int status = 0;
    waitpid(child, &status, 0);
    XCloseDisplay(display);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
