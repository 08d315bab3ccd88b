#include "platform/gtk/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <memory>
#include <thread>

namespace zano::gtk {

namespace {

std::atomic<std::thread::id> main_thread_id{};

gboolean run_posted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_main_thread() { main_thread_id = std::this_thread::get_id(); }

bool on_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

void post_to_main(std::function<void()> work) {
    // g_idle_add_full is safe from any thread: it wakes the default main context.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)), free_posted);
}

}  // namespace zano::gtk
