// The three commands of the local page that talk to a server: the check of the active server,
// the test of a typed address and the saving of a server. Each runs as a detached task on the
// async runtime (the dispatcher starts it) and reads its own arguments there.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/desktop_state.hpp"
#include "platform/command.hpp"
#include "platform/platform.hpp"
#include "probe/probe.hpp"
#include "settings/settings.hpp"
#include "url/url.hpp"

namespace zano::commands {

// Stored servers are capped at this many, the most recently saved first.
inline constexpr std::size_t kMaxServers = 12;
// A stored label keeps at most this many characters (code points).
inline constexpr std::size_t kMaxLabelCharacters = 60;

// The command bodies. Each reads its arguments from `call`, runs the local-page guard, and
// returns the answer as the JSON text it wrote, or the French text of the failure; they block
// on the probe, so they run on the async runtime, never on the main thread. They probe with the
// probe::Prober managed by `app`, the real probe when none is.
platform::Result<platform::JsonText> check_active(platform::App& app, const platform::CommandCall& call);
platform::Result<platform::JsonText> probe_server(platform::App& app, const platform::CommandCall& call);
platform::Result<platform::JsonText> save_server(platform::App& app, const platform::CommandCall& call);

// The label a saved server gets: the given label trimmed of Unicode white space at both ends
// and cut to its first 60 code points (not trimmed again after the cut); the address's host
// label when nothing is left or no label was given.
std::string stored_label(std::optional<std::string_view> label, const url::Url& address);

// The storing step of save_server, after a fully successful probe: under the settings lock
// the server goes first in the list (every other entry with its address removed, its
// `last_opened` carried over), becomes active, the list keeps at most 12 servers, and the whole
// file is written. The settings copy on success; the writer's text on failure, the change then
// staying in memory.
std::expected<settings::Settings, std::string> store_server(settings::AppState& state, const url::Url& address,
                                                            std::string label,
                                                            const probe::ServerDiagnostic& diagnostic);

// Appends save_server's answer: {"diagnostic":…,"state":…} without spaces, the diagnostic as
// probe::write_diagnostic writes it and the state as write_desktop_state does. False, with
// `out` unchanged, when a text of the diagnostic is not valid UTF-8.
[[nodiscard]] bool write_save_answer(const probe::ServerDiagnostic& diagnostic, const DesktopState& state, std::string& out);

}  // namespace zano::commands
