// The async runtime of the layer: worker threads for detached tasks.
//
// Tasks block: a probe or an update transfer waits in the network for up to its time-out,
// and a task that asks the main thread about a window waits for the answer. A fixed number
// of workers would let a handful of slow servers hold every worker while a ready task (a
// probe of a healthy server, the opening of a pop-up) waited in the queue. So a task does
// not wait for a busy worker: when no worker is idle, a new one starts for it, up to a
// ceiling. The ceiling is what keeps a burst (a page that triggers work faster than a stalled
// service answers) from turning into thousands of threads: beyond it, tasks wait their turn
// in the order they came. Workers beyond the resident few end after a while without work,
// so a burst of slow tasks leaves nothing behind.
//
// Because of the ceiling, a task must not wait for a task spawned after it: with every
// worker taken by such waiters, the awaited one would never start.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace zano::gtk {

class TaskPool {
public:
    // Starts `resident` detached workers that stay for the life of the process; workers
    // started for a burst, never more than `ceiling` workers in all, end after `linger`
    // without a task. The pool must outlive its workers: the application keeps it until the
    // process exits.
    TaskPool(std::size_t resident, std::size_t ceiling, std::chrono::milliseconds linger = std::chrono::seconds(30));
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Runs `task` on an idle worker, or on a new one when every worker is busy and the
    // ceiling allows; otherwise it waits for the first worker to come free. Any thread.
    void spawn(std::function<void()> task);

    // Workers alive now (busy or idle).
    std::size_t workers() const;

private:
    // Starts one worker; false when the system refuses a thread. Called with the lock held.
    bool start_worker();
    void work();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    const std::size_t resident_;
    const std::size_t ceiling_;
    const std::chrono::milliseconds linger_;
    std::size_t workers_ = 0;
    std::size_t idle_ = 0;  // workers waiting for a task
    std::size_t next_id_ = 0;
};

}  // namespace zano::gtk
