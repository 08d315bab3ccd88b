// The commands of the local settings page.
#pragma once

#include "platform/platform.hpp"

namespace zano::commands {

// The command handler: recognises the local page's commands by exact name and answers each
// recognised call exactly once (in place, or later from the task it starts). Returns false
// for any other name, without answering.
bool dispatch_command(platform::App& app, platform::CommandCall call);

}  // namespace zano::commands
