#include "commands/commands.hpp"

namespace zano::commands {

// Temporary: replaced by the real dispatcher.
bool dispatch_command(platform::App&, platform::CommandCall) { return false; }

}  // namespace zano::commands
