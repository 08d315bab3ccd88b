// Reading the managed application state as one of a command's arguments.
#pragma once

#include <memory>
#include <string>

#include "platform/command.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"

namespace zano::commands {

// The settings state as a command argument. Without it the call fails with an argument
// reader's kind of message (the framework's, in English), like any argument that cannot be
// supplied; the application always registers it before any page can call.
inline platform::Result<std::shared_ptr<settings::AppState>> state_arg(platform::App& app,
                                                                       const platform::CommandCall& call) {
    auto state = app.lookup_state<settings::AppState>();
    if (!state) return std::unexpected("state not managed for command `" + call.name() + "`");
    return state;
}

}  // namespace zano::commands
