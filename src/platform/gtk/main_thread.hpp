// The main thread owns every GTK and WebKit object. Other threads reach it by posting work.
#pragma once

#include <functional>
#include <future>
#include <type_traits>
#include <utility>

namespace zano::gtk {

// Called once, on the thread that runs the GTK main loop, before any work is posted.
void mark_main_thread();
bool on_main_thread();

// Queues `work` for the main loop. Always asynchronous, also on the main thread.
void post_to_main(std::function<void()> work);

// Runs `work` now when called on the main thread, else queues it without waiting.
inline void run_or_post(std::function<void()> work) {
    if (on_main_thread())
        work();
    else
        post_to_main(std::move(work));
}

// Runs `query` on the main thread and returns its value; from another thread the caller
// waits for the main loop to answer.
template <class F>
auto call_on_main(F query) -> std::invoke_result_t<F> {
    using T = std::invoke_result_t<F>;
    if (on_main_thread()) return query();
    auto promise = std::make_shared<std::promise<T>>();
    auto answer = promise->get_future();
    post_to_main([promise, query = std::move(query)]() mutable {
        if constexpr (std::is_void_v<T>) {
            query();
            promise->set_value();
        } else {
            promise->set_value(query());
        }
    });
    return answer.get();
}

}  // namespace zano::gtk
