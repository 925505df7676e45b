#pragma once

#include <functional>

namespace tolmi {

// Where the dispatcher starts a command. `post_worker` runs the task off the main thread;
// `post_main` queues it on the thread that owns the window and the web view. Both may be
// called from any thread.
class TaskRunner {
public:
    virtual ~TaskRunner() = default;
    virtual void post_worker(std::function<void()> task) = 0;
    virtual void post_main(std::function<void()> task) = 0;
};

}
