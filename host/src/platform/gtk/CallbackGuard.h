#pragma once

#include <exception>
#include <type_traits>
#include <utility>

namespace tolmi {

// No exception may cross the C frames of GLib, GTK or WebKit: it would end the process in
// std::terminate, without its text. Every callback they call runs guarded instead: the first
// failure is kept, the main loop is asked to end, and the application's run rethrows it once
// the loop is over, so that it takes main's failure path (its text, exit code 101).
// May be called on any thread.
void keep_callback_failure(std::exception_ptr) noexcept;
// The failure kept so far (null when there is none), taken out.
std::exception_ptr take_callback_failure() noexcept;

// Runs `body` at a callback's edge; a failure is kept as above.
template<typename Body>
void run_guarded(Body&& body) noexcept
{
    try {
        std::forward<Body>(body)();
    } catch (...) {
        keep_callback_failure(std::current_exception());
    }
}

template<auto Callback>
struct GuardedCallback;

template<typename R, typename... Args, R (*Callback)(Args...)>
struct GuardedCallback<Callback> {
    static R call(Args... args) noexcept
    {
        try {
            return Callback(args...);
        } catch (...) {
            keep_callback_failure(std::current_exception());
        }
        // What GLib is answered while the loop ends: FALSE, null, nothing.
        if constexpr (!std::is_void_v<R>)
            return R {};
    }
};

// `Callback` in the form to hand to GLib: G_CALLBACK(guarded<on_destroy>).
template<auto Callback>
inline constexpr auto guarded = &GuardedCallback<Callback>::call;

}
