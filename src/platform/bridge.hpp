// The page bridge shared by every backend: the script interface published to pages, and
// the routing of one page call to the layer's own commands (under the permission table) or
// to the application's command handler.
#pragma once

#include <memory>
#include <string>

#include "platform/command.hpp"
#include "platform/platform.hpp"

namespace zano::platform {

// The script that publishes `window.__ZANO__` (core.invoke, plus the notification and
// updater parts) in a page. `handler_name` is the name of the backend's message channel.
// Calls travel as the JSON text {"cmd": name, "args": {…}}; the channel's reply is the JSON
// text of the answer (parsed by the interface, so that key order survives), or the rejection
// text.
std::string page_interface_script();

// Name of the message channel a backend registers in every web view.
inline constexpr const char* kBridgeChannel = "zano";

// Handles one call that arrived from the page of window `window_label`. `message` is the
// JSON text the page sent. Always answers through `responder`, exactly once, possibly later
// from another thread.
void route_page_call(App& app, const CommandHandler& handler, const std::string& window_label,
                     const std::string& message, std::shared_ptr<Responder> responder);

// The layer's own commands ("core:…", "notification|…", "updater|…").
bool is_framework_command(const std::string& name);

}  // namespace zano::platform
