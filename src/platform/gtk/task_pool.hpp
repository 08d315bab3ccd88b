// The async runtime of the layer: a small fixed pool of worker threads for detached tasks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace zano::gtk {

class TaskPool {
public:
    // Starts `threads` detached workers. The pool must outlive them: the application keeps
    // it until the process exits.
    explicit TaskPool(std::size_t threads);
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void spawn(std::function<void()> task);

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
};

}  // namespace zano::gtk
