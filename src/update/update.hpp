// Self-update: the delayed and on-demand checks, and the installation.
#pragma once

#include "platform/platform.hpp"

namespace zano::update {

// The reserved route that starts installing the pending update, from the local page or from a
// platform page; the windows' navigation handlers turn it into start_update_install.
inline constexpr const char* kInstallRoute = "/__zano_update__/install";

enum class CheckMode { Silent, Interactive };

// Waits eight seconds, then starts a silent check. Runs on its own thread.
void delayed_update_check(platform::App& app);
// Starts a check on the async runtime; its outcome reaches the user as a banner.
void start_update_check(platform::App& app, CheckMode mode);
// Starts installing the pending update, if any.
void start_update_install(platform::App& app);

}  // namespace zano::update
