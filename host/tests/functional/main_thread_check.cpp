// Preloaded into the host by the real-window tests that ask for it: ends the host at once when
// the last reference of a JavaScriptCore or WebKit object goes on a thread other than the main
// one. Such a release may run at the same time as the main thread's own work on these objects,
// which they are not made for; it shows up as a rare crash far from its cause, so the check
// turns each one into a certain, named end. Other processes (the driver, WebKit's helpers) and
// other objects pass through untouched.
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <glib-object.h>

namespace {

using Unref = void (*)(gpointer);

bool in_host()
{
    static int const host = [] {
        char exe[4096] = {};
        auto length = readlink("/proc/self/exe", exe, sizeof exe - 1);
        char const* name = length > 0 ? std::strrchr(exe, '/') : nullptr;
        return name && std::strncmp(name + 1, "tolmi", 5) == 0 ? 1 : 0;
    }();
    return host == 1;
}

bool checked_type(GTypeInstance const* instance)
{
    char const* name = g_type_name(G_TYPE_FROM_INSTANCE(instance));
    return name && (std::strncmp(name, "JSC", 3) == 0 || std::strncmp(name, "WebKit", 6) == 0);
}

}

extern "C" void g_object_unref(gpointer object)
{
    static auto const real = reinterpret_cast<Unref>(dlsym(RTLD_NEXT, "g_object_unref"));
    if (object && in_host() && syscall(SYS_gettid) != getpid()) {
        auto* instance = static_cast<GObject*>(object);
        if (g_atomic_int_get(&instance->ref_count) == 1 && checked_type(&instance->g_type_instance)) {
            std::fprintf(stderr, "main-thread check: the last reference of a %s went on thread %ld, not the main thread\n",
                g_type_name(G_OBJECT_TYPE(instance)), static_cast<long>(syscall(SYS_gettid)));
            std::abort();
        }
    }
    real(object);
}
