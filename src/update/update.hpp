// Self-update: the delayed and on-demand checks, and the installation.
#pragma once

#include "platform/platform.hpp"

namespace zano::update {

enum class CheckMode { Silent, Interactive };

// Waits eight seconds, then starts a silent check. Runs on its own thread.
void delayed_update_check(platform::App& app);
// Starts a check on the async runtime; its outcome reaches the user as a banner.
void start_update_check(platform::App& app, CheckMode mode);
// Starts installing the pending update, if any.
void start_update_install(platform::App& app);

}  // namespace zano::update
