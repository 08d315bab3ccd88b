// The main thread owns every GTK and WebKit object. Other threads reach it by posting work.
#pragma once

#include <functional>

namespace zano::gtk {

// Called once, on the thread that runs the GTK main loop, before any work is posted.
void mark_main_thread();
bool on_main_thread();

// Queues `work` for the main loop. Always asynchronous, also on the main thread.
void post_to_main(std::function<void()> work);

}  // namespace zano::gtk
