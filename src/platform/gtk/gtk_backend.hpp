// The real backend of the layer on GTK 3 and WebKitGTK 4.1.
// pkg-config: gtk+-3.0 webkit2gtk-4.1 gio-unix-2.0
#pragma once

#include <memory>

#include "platform/platform.hpp"

namespace zano::gtk {

// A builder whose application runs on GTK's main loop on the calling (main) thread.
std::unique_ptr<platform::Builder> make_builder(int argc, char** argv);

}  // namespace zano::gtk
