// The local settings window: created by the setup hook, raised by the rest of the system.
#pragma once

#include <string>

#include "config/config.hpp"
#include "platform/platform.hpp"
#include "update/update.hpp"

namespace zano::shell {

// Names that the shell's windows use, owned by the modules below it.
using config::kMainLabel;
using config::kSettingsLabel;
using update::kInstallRoute;

// The window's options as the setup hook creates it.
platform::WindowOptions settings_window_options(platform::App& app);

// Brings the settings window forward and asks its page to open the server form (true) or to
// refresh (false). Callable from any thread; nothing is awaited and failures are ignored.
void raise_settings_window(platform::App& app, bool show_server_form);

// The settings window's navigation handler: only the embedded pages, and the install route
// from anywhere (which starts the installation and is refused). Main thread.
bool guard_settings_navigation(platform::App& app, const std::string& url);

// The settings window's close rule: hidden while the main platform window exists. Main thread.
void on_settings_window_event(platform::App& app, platform::WindowEvent& event);

}  // namespace zano::shell
