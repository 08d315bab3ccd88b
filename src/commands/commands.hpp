// The commands of the local settings page: the dispatcher that the framework calls for every
// page command, the guard that admits only the local page, and the in-place settings changes.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/command.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"

namespace zano::commands {

inline constexpr std::string_view kWindowUnavailable = "Fenêtre locale indisponible.";
inline constexpr std::string_view kLocalSettingsOnly = "Commande réservée aux réglages locaux.";
inline constexpr std::string_view kUnknownServer = "Serveur inconnu sur ce poste.";

// The command handler: recognises the local page's commands by exact name and answers each
// recognised call exactly once (in place, or later from the task it starts). Returns false
// for any other name, without answering. Of these commands, `claim_auto_open` answers true at
// most once per run: to the run's first call, when automatic opening is on, a server is active
// and the main platform window is not open; false to every other call.
bool dispatch_command(platform::App& app, platform::CommandCall call);

// Admits only the embedded local page shown in the window "settings": fails with "Fenêtre
// locale indisponible." when the window's page address cannot be had, and with "Commande
// réservée aux réglages locaux." for any other window or page. Takes no lock.
platform::Status require_local_page(platform::App& app, const std::string& window_label);

// The settings changes of select_server, remove_server and set_auto_open, each under the
// settings change rule: the settings copy after the change, or the French text of the failure
// (a refused address, an unknown server, or the writer's text with the change kept in memory).
std::expected<settings::Settings, std::string> select_server(settings::AppState& state, std::string_view url);
std::expected<settings::Settings, std::string> remove_server(settings::AppState& state, std::string_view url);
std::expected<settings::Settings, std::string> set_auto_open(settings::AppState& state, bool enabled);

}  // namespace zano::commands
