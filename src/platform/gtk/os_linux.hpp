// What the layer asks of the operating system on a Linux desktop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace zano::gtk {

// The values of this operating system, in one place.
const platform::OsInfo& linux_os_info();

platform::Result<std::filesystem::path> linux_standard_dir(platform::StandardDir dir);

// Starts `program` (looked up in PATH) with `args`, no shell; the child is reaped by the
// main loop. Any thread.
platform::Status spawn_detached_process(const std::string& program, const std::vector<std::string>& args);

// Shows one desktop notification through the notification service, from the application
// `app_name` with the icon (and desktop entry) `icon_name`. Blocks on the session bus: call it
// off the main thread.
platform::Status show_desktop_notification(const std::string& app_name, const std::string& icon_name,
                                           const std::string& title, const std::string& body);

// Announces the launcher badge on the session bus (the LauncherEntry convention). Does
// nothing when there is no session bus. Main thread.
void announce_launcher_badge(const std::string& desktop_id, std::optional<std::int64_t> count);

}  // namespace zano::gtk
