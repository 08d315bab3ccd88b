// The desktop state: the one record from which the local settings page draws what it shows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/command.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"

namespace zano::commands {

// One quick-access module: the id (a target that opening the platform accepts) and label of
// a navigation-table entry. Both refer to the constant table.
struct QuickEntry {
    std::string_view id;
    std::string_view label;
};

// What the local page displays. Built for one answer and dropped; the fields are declared in
// the order of the JSON keys.
struct DesktopState {
    std::string active;  // canonical address of the active server, or empty (never null)
    bool auto_open = true;
    std::vector<settings::ServerProfile> servers;  // stored order, most recently saved first
    std::string_view version;                      // the shell version, "0.4.0"
    std::string os;                                // the backend's operating-system name ("macOS")
    bool platform_open = false;                    // the window "main" exists
    std::vector<QuickEntry> quick;                 // the quick-access entries, in table order
};

// Builds the record from a settings copy. Asks the framework whether "main" exists, so it is
// never called under the settings lock. Runs on the caller's thread.
DesktopState build_desktop_state(platform::App& app, const settings::Settings& settings);

// Appends the record as compact JSON, keys "active", "auto_open", "servers", "version", "os",
// "platform_open", "quick" in that order; non-ASCII text stays UTF-8.
void write_desktop_state(const DesktopState& state, std::string& out);

// The record as the command's JSON answer, keys in the written order.
platform::Json desktop_state_answer(const DesktopState& state);

}  // namespace zano::commands
