// What the layer asks of the operating system on a Linux desktop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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
// `app_name` with the icon (and desktop entry) `icon_name`. Main thread: the service is asked
// over the session bus from the main loop without waiting (libnotify's calls block, and are
// not safe from several threads at once), and `done` runs on the main thread with its answer,
// never before this returns.
void show_desktop_notification(const std::string& app_name, const std::string& icon_name, const std::string& title,
                               const std::string& body, std::function<void(const platform::Status&)> done);

// The body as the service is to receive it. A service that advertises "body-markup" reads the
// body as markup, where a page's "<a href=…>" would become a live link and "&" would start an
// entity: for it `&`, `<` and `>` are escaped, so the body shows the plain text. Pure.
std::string notification_body(std::string_view text, bool markup);

// Announces the launcher badge on the session bus (the LauncherEntry convention). Does
// nothing when there is no session bus. Main thread.
void announce_launcher_badge(const std::string& desktop_id, std::optional<std::int64_t> count);

}  // namespace zano::gtk
