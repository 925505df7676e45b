// Preloaded into the host by the real-window tests that ask for it: ends the host at once when
// a JavaScriptCore or WebKit object is made, referenced or let go, or a function of either
// library is called, on a thread other than the main one. Both are made for the main thread
// alone; work on them elsewhere may run at the same time as the main thread's own, and shows
// up as a rare crash far from its cause (inside JavaScriptCore's collector, or WebKit's
// allocator, which lives in the same library), so the check turns each one into a certain,
// named end. It stands in front of every function the two libraries export (the list is made
// at build time from the libraries themselves, so a new call of the host is covered without
// being named here) and of GObject's creations and references, which it lets through for
// objects of other types. Calls that WebKit itself makes into JavaScriptCore go through it as
// well. Other processes (the driver, WebKit's helpers) pass through untouched, except that the
// web view's helpers do not see JavaScriptCore's JSC_… options: a test that sets them to make
// the collector run often means the host's few objects, not the page's many in the web process.
//
// x86-64 only: each checked name is a small stub that hands its number to one common entry,
// which keeps the arguments' registers, asks `checked_call` for the real function and jumps
// there with the registers as they came.
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <glib-object.h>

namespace {

#define CHECKED(index, name) #name,
char const* const checked_names[] = {
#include "checked_functions.inc"
};
#undef CHECKED

constexpr std::size_t checked_count = sizeof checked_names / sizeof checked_names[0];
std::atomic<void*> real_functions[checked_count];

// The name of this process's executable, without its folder.
std::string const& executable_name()
{
    static std::string const name = [] {
        char exe[4096] = {};
        auto length = readlink("/proc/self/exe", exe, sizeof exe - 1);
        char const* slash = length > 0 ? std::strrchr(exe, '/') : nullptr;
        return std::string(slash ? slash + 1 : "");
    }();
    return name;
}

bool in_host()
{
    return executable_name().starts_with("tolmi");
}

// The web view's helper processes that the host starts (WebKitWebProcess, WebKitNetworkProcess,
// …), not the driver that starts the host.
bool in_web_view_helper()
{
    auto const& name = executable_name();
    return name.starts_with("WebKit") && name.ends_with("Process");
}

bool on_main_thread()
{
    static thread_local int const main = syscall(SYS_gettid) == getpid() ? 1 : 0;
    return main == 1;
}

bool checked_type_name(char const* name)
{
    return name && (std::strncmp(name, "JSC", 3) == 0 || std::strncmp(name, "WebKit", 6) == 0);
}

enum class Kind { Call, Creation, Reference };

Kind kind_of(char const* name)
{
    if (std::strncmp(name, "g_object_new", 12) == 0)
        return Kind::Creation;
    if (std::strncmp(name, "g_object_", 9) == 0)
        return Kind::Reference;
    return Kind::Call;
}

[[noreturn]] void refuse(char const* what, char const* name)
{
    std::fprintf(stderr, "main-thread check: %s %s on thread %ld, not the main thread\n", what, name,
        static_cast<long>(syscall(SYS_gettid)));
    std::abort();
}

void* real_function(unsigned index)
{
    void* real = real_functions[index].load(std::memory_order_acquire);
    if (!real) {
        real = dlsym(RTLD_NEXT, checked_names[index]);
        if (!real) {
            std::fprintf(stderr, "main-thread check: %s is not found\n", checked_names[index]);
            std::abort();
        }
        real_functions[index].store(real, std::memory_order_release);
    }
    return real;
}

}

// Before JavaScriptCore reads its options, at its first use.
__attribute__((constructor)) static void keep_javascriptcore_options_to_the_host()
{
    if (!in_web_view_helper())
        return;
    std::vector<std::string> names;
    for (char** variable = environ; *variable; ++variable)
        if (std::strncmp(*variable, "JSC_", 4) == 0)
            names.emplace_back(*variable, std::strcspn(*variable, "="));
    for (auto const& name : names)
        unsetenv(name.c_str());
}

// What a stub's common entry calls: `first` is the call's first argument as it came.
extern "C" __attribute__((visibility("hidden"), used)) void* tolmi_checked_call(unsigned index, std::uintptr_t first)
{
    void* real = real_function(index);
    if (on_main_thread() || !in_host())
        return real;
    char const* name = checked_names[index];
    switch (kind_of(name)) {
    case Kind::Call:
        refuse("a call of", name);
    case Kind::Creation:
        if (checked_type_name(g_type_name(static_cast<GType>(first))))
            refuse("the creation of a", g_type_name(static_cast<GType>(first)));
        break;
    case Kind::Reference:
        if (auto* instance = reinterpret_cast<GTypeInstance*>(first)) {
            char const* type = g_type_name(G_TYPE_FROM_INSTANCE(instance));
            if (checked_type_name(type)) {
                std::fprintf(stderr, "main-thread check: %s of a %s on thread %ld, not the main thread\n", name, type,
                    static_cast<long>(syscall(SYS_gettid)));
                std::abort();
            }
        }
        break;
    }
    return real;
}

// The common entry keeps the registers that carry arguments (the six integer ones, %rax with
// the count of vector arguments of a variadic call, the eight vector ones) around the call of
// `tolmi_checked_call`; on entry the stack is 8 off its 16-byte alignment, and the seven pushes
// and 128 bytes below them make it aligned for that call.
asm(R"(
    .text
    .p2align 4
    .type tolmi_checked_entry, @function
tolmi_checked_entry:
    push %rdi
    push %rsi
    push %rdx
    push %rcx
    push %r8
    push %r9
    push %rax
    sub $128, %rsp
    movdqu %xmm0, 0(%rsp)
    movdqu %xmm1, 16(%rsp)
    movdqu %xmm2, 32(%rsp)
    movdqu %xmm3, 48(%rsp)
    movdqu %xmm4, 64(%rsp)
    movdqu %xmm5, 80(%rsp)
    movdqu %xmm6, 96(%rsp)
    movdqu %xmm7, 112(%rsp)
    mov %r11d, %edi
    mov 176(%rsp), %rsi
    call tolmi_checked_call
    mov %rax, %r11
    movdqu 0(%rsp), %xmm0
    movdqu 16(%rsp), %xmm1
    movdqu 32(%rsp), %xmm2
    movdqu 48(%rsp), %xmm3
    movdqu 64(%rsp), %xmm4
    movdqu 80(%rsp), %xmm5
    movdqu 96(%rsp), %xmm6
    movdqu 112(%rsp), %xmm7
    add $128, %rsp
    pop %rax
    pop %r9
    pop %r8
    pop %rcx
    pop %rdx
    pop %rsi
    pop %rdi
    jmp *%r11
    .size tolmi_checked_entry, . - tolmi_checked_entry
)");

#define CHECKED(index, name)                                                                                          \
    "    .globl " #name "\n    .type " #name ", @function\n" #name ":\n    movl $" #index ", %r11d\n"             \
    "    jmp tolmi_checked_entry\n    .size " #name ", . - " #name "\n"
asm("    .text\n"
#include "checked_functions.inc"
);
#undef CHECKED
