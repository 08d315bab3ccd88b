#include "platform/gtk/task_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <thread>

namespace zano::gtk {

TaskPool::TaskPool(std::size_t resident, std::size_t ceiling, std::chrono::milliseconds linger)
    : resident_(resident), ceiling_(std::max(ceiling, resident)), linger_(linger) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < resident; ++i) (void)start_worker();
}

bool TaskPool::start_worker() {
    try {
        std::thread worker([this, id = next_id_] {
            std::string name = "zano-task-" + std::to_string(id);
            pthread_setname_np(pthread_self(), name.c_str());
            work();
        });
        worker.detach();
    } catch (const std::system_error&) {
        return false;
    }
    ++workers_;
    ++next_id_;
    return true;
}

void TaskPool::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
        // Every queued task needs a worker of its own: idle workers take the first ones, a
        // new worker the rest, up to the ceiling. At the ceiling, or when the system refuses
        // a thread, the task waits for the next free worker instead of being lost.
        if (queue_.size() > idle_ && workers_ < ceiling_) (void)start_worker();
    }
    wake_.notify_one();
}

std::size_t TaskPool::workers() const {
    std::lock_guard lock(mutex_);
    return workers_;
}

void TaskPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        const bool woken = wake_.wait_for(lock, linger_, [this] { return !queue_.empty(); });
        --idle_;
        if (!woken) {
            if (workers_ > resident_) {
                --workers_;
                return;
            }
            continue;
        }
        std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task();
        task = nullptr;  // the task's captures go before the lock is taken again
        lock.lock();
    }
}

}  // namespace zano::gtk
