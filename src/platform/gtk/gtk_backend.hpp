// The real backend of the layer on GTK 3 and WebKitGTK 4.1.
// pkg-config: gtk+-3.0 webkit2gtk-4.1 gio-unix-2.0
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/platform.hpp"

namespace zano::gtk {

// What a program that measures the backend watches of its windows' pages: the start-up
// benchmark times the first load, the tests of the web processes read which process runs
// which window. Such a program passes one from its own main; the application passes none.
// Called on the main thread; an empty function is not called.
struct PageLoadObserver {
    // A window's first page has finished loading (once per window).
    std::function<void(const std::string& label)> first_page_loaded;
    // A window's page runs in the web process `pid`, as that process says (only a program
    // whose web processes load the tests' module hears it), each time a page starts in one.
    std::function<void(const std::string& label, std::int64_t pid)> web_process_started;
};

// A builder whose application runs on GTK's main loop on the calling (main) thread.
std::unique_ptr<platform::Builder> make_builder(int argc, char** argv, PageLoadObserver observer = {});

}  // namespace zano::gtk
