// The main-thread check on its own, run with it preloaded (ctest does so): each case runs in a
// child process of its own, and must end with the check's line or pass untouched, with the
// arguments of the calls it stands in front of arriving as they were given. Named tolmi_… so
// that the check acts in it as in the host.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <jsc/jsc.h>

namespace {

struct Case {
    char const* name;
    std::function<void()> body;
    char const* ended_with; // the check's line, or null for a case that passes
};

void on_thread(std::function<void()> body)
{
    std::thread(std::move(body)).join();
}

// Integer, vector and variadic arguments through the stubs, on the main thread.
void calls_on_main_thread()
{
    JSCContext* context = jsc_context_new();
    JSCValue* number = jsc_value_new_number(context, 2.5);
    JSCValue* list = jsc_value_new_array(context, G_TYPE_INT, 7, G_TYPE_STRING, "seven", G_TYPE_DOUBLE, 0.25, G_TYPE_NONE);
    char* text = jsc_value_to_json(list, 0);
    bool right = jsc_value_to_double(number) == 2.5 && text && std::string(text) == "[7,\"seven\",0.25]";
    g_free(text);
    g_object_unref(list);
    g_object_unref(number);
    g_object_unref(context);
    if (!right) {
        std::fprintf(stderr, "the arguments arrived changed\n");
        std::_Exit(3);
    }
}

}

int main()
{
    std::vector<Case> const cases {
        { "calls on the main thread", calls_on_main_thread, nullptr },
        { "other objects on any thread",
            [] {
                on_thread([] {
                    GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
                    g_object_ref(object);
                    g_object_unref(object);
                    g_object_unref(object);
                });
            },
            nullptr },
        { "a call on another thread", [] { on_thread([] { jsc_context_new(); }); },
            "main-thread check: a call of jsc_context_new on thread" },
        { "a creation on another thread",
            [] { on_thread([] { g_object_new(JSC_TYPE_VIRTUAL_MACHINE, nullptr); }); },
            "main-thread check: the creation of a JSCVirtualMachine on thread" },
        { "a reference let go on another thread",
            [] {
                JSCContext* context = jsc_context_new();
                JSCValue* value = jsc_value_new_string(context, "answer");
                g_object_unref(context);
                on_thread([value] { g_object_unref(value); });
            },
            "main-thread check: g_object_unref of a JSCValue on thread" },
        { "a reference taken on another thread",
            [] {
                JSCContext* context = jsc_context_new();
                on_thread([context] { g_object_ref(context); });
            },
            "main-thread check: g_object_ref of a JSCContext on thread" },
    };

    int failed = 0;
    for (auto const& c : cases) {
        int pipe_ends[2];
        if (pipe(pipe_ends) != 0)
            return 2;
        std::fflush(nullptr);
        pid_t child = fork();
        if (child == 0) {
            dup2(pipe_ends[1], STDERR_FILENO);
            close(pipe_ends[0]);
            c.body();
            std::_Exit(0);
        }
        close(pipe_ends[1]);
        std::string output;
        char buffer[512];
        for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
            output.append(buffer, static_cast<std::size_t>(n));
        close(pipe_ends[0]);
        int status = 0;
        waitpid(child, &status, 0);
        bool passed = c.ended_with
            ? WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT && output.find(c.ended_with) == 0
            : WIFEXITED(status) && WEXITSTATUS(status) == 0 && output.empty();
        std::printf("%s: %s\n", passed ? "passed" : "FAILED", c.name);
        if (!passed) {
            std::printf("  output: %s\n", output.c_str());
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}
