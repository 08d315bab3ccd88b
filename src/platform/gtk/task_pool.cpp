#include "platform/gtk/task_pool.hpp"

#include <pthread.h>

#include <string>
#include <thread>

namespace zano::gtk {

TaskPool::TaskPool(std::size_t threads) {
    for (std::size_t i = 0; i < threads; ++i) {
        std::thread worker([this, i] {
            std::string name = "zano-task-" + std::to_string(i);
            pthread_setname_np(pthread_self(), name.c_str());
            work();
        });
        worker.detach();
    }
}

void TaskPool::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void TaskPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return !queue_.empty(); });
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
    }
}

}  // namespace zano::gtk
