#include "commands/commands.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "commands/desktop_state.hpp"
#include "commands/server_commands.hpp"
#include "commands/state_arg.hpp"
#include "config/config.hpp"
#include "shell/shell.hpp"
#include "update/update.hpp"

namespace zano::commands {

namespace {

using platform::Answer;
using platform::App;
using platform::CommandCall;
using platform::Json;
using platform::Result;

// The answer of the commands that change the settings: the desktop state built from the copy
// once the settings lock is released.
Result<Json> state_answer(App& app, std::expected<settings::Settings, std::string> changed) {
    if (!changed) return std::unexpected(std::move(changed).error());
    return desktop_state_answer(build_desktop_state(app, *changed));
}

// ---- the in-place commands: each reads what it needs in the order of the command table, then
// runs the guard, then its body.

Result<Answer> run_desktop_state(App& app, const CommandCall& call) {
    auto state = state_arg(app, call);
    if (!state) return std::unexpected(state.error());
    if (auto admitted = require_local_page(app, call.calling_window()); !admitted)
        return std::unexpected(admitted.error());
    return desktop_state_answer(build_desktop_state(app, settings::settings_snapshot(**state)));
}

Result<std::string> url_arg(const CommandCall& call) { return call.string_arg("url"); }
Result<bool> enabled_arg(const CommandCall& call) { return call.bool_arg("enabled"); }

// The commands that change the settings by one argument (select_server, remove_server,
// set_auto_open): the state, then the argument, then the guard; the answer is the new state.
template <auto read_arg, auto change>
Result<Answer> run_settings_change(App& app, const CommandCall& call) {
    auto state = state_arg(app, call);
    if (!state) return std::unexpected(state.error());
    auto value = read_arg(call);
    if (!value) return std::unexpected(value.error());
    if (auto admitted = require_local_page(app, call.calling_window()); !admitted)
        return std::unexpected(admitted.error());
    return state_answer(app, change(**state, *value));
}

Result<Answer> run_open_platform(App& app, const CommandCall& call) {
    auto offline = call.optional_bool_arg("offline");
    if (!offline) return std::unexpected(offline.error());
    auto target = call.optional_string_arg("target");
    if (!target) return std::unexpected(target.error());
    if (auto admitted = require_local_page(app, call.calling_window()); !admitted)
        return std::unexpected(admitted.error());
    if (auto opened = shell::open_platform_command(app, *offline, std::move(*target)); !opened)
        return std::unexpected(opened.error());
    return Json(nullptr);
}

// The page asks at each of its starts; only the run's first asking can be answered true, so an
// opening made from the first-run form, the splash or the home view is never made again by a
// page rebuilt later in the run.
Result<Answer> run_claim_auto_open(App& app, const CommandCall& call) {
    auto state = state_arg(app, call);
    if (!state) return std::unexpected(state.error());
    if (auto admitted = require_local_page(app, call.calling_window()); !admitted)
        return std::unexpected(admitted.error());
    if (!(*state)->take_automatic_opening()) return Json(false);
    const settings::Settings settings = settings::settings_snapshot(**state);
    return Json(settings.auto_open && !settings.active.empty() && !app.find_window(config::kMainLabel));
}

Result<Answer> run_check_update(App& app, const CommandCall& call) {
    if (auto admitted = require_local_page(app, call.calling_window()); !admitted)
        return std::unexpected(admitted.error());
    // The outcome reaches the user later, as a banner; this answer never waits for it.
    update::start_update_check(app, update::CheckMode::Interactive);
    return Json(nullptr);
}

Result<Answer> run_check_active(App& app, const CommandCall& call) { return check_active(app, call); }
Result<Answer> run_probe_server(App& app, const CommandCall& call) { return probe_server(app, call); }
Result<Answer> run_save_server(App& app, const CommandCall& call) { return save_server(app, call); }

enum class Runs { InPlace, Task };

struct Command {
    std::string_view name;
    Runs runs;
    Result<Answer> (*body)(App&, const CommandCall&);
};

// The ten commands of the local page. The probing ones may take seconds and run as tasks.
constexpr std::array<Command, 10> kCommands{{
    {"desktop_state", Runs::InPlace, run_desktop_state},
    {"claim_auto_open", Runs::InPlace, run_claim_auto_open},
    {"check_active", Runs::Task, run_check_active},
    {"probe_server", Runs::Task, run_probe_server},
    {"save_server", Runs::Task, run_save_server},
    {"select_server", Runs::InPlace, run_settings_change<url_arg, select_server>},
    {"remove_server", Runs::InPlace, run_settings_change<url_arg, remove_server>},
    {"set_auto_open", Runs::InPlace, run_settings_change<enabled_arg, set_auto_open>},
    {"open_platform", Runs::InPlace, run_open_platform},
    {"check_update", Runs::InPlace, run_check_update},
}};

}  // namespace

bool dispatch_command(App& app, CommandCall call) {
    // Exact, case-sensitive names: no trimming, prefixes or aliases.
    auto command = std::ranges::find(kCommands, std::string_view(call.name()), &Command::name);
    if (command == kCommands.end()) return false;
    if (command->runs == Runs::Task) {
        // Nothing of the call is read before the task runs; nobody waits for the task.
        app.spawn_task([&app, body = command->body, call = std::move(call)] { call.respond(body(app, call)); });
        return true;
    }
    call.respond(command->body(app, call));
    return true;
}

platform::Status require_local_page(App& app, const std::string& window_label) {
    auto page = app.webview_url(window_label);
    if (!page) return std::unexpected(std::string(kWindowUnavailable));
    // The layer serves the embedded pages on its own scheme only (whatever the host); it has
    // no host-name form of them, so the scheme alone tells the local page.
    if (window_label != config::kSettingsLabel || !platform::is_local_page_url(*page))
        return std::unexpected(std::string(kLocalSettingsOnly));
    return {};
}

std::expected<settings::Settings, std::string> select_server(settings::AppState& state, std::string_view url) {
    auto address = settings::normalize_server_address(url);
    if (!address) return std::unexpected(std::move(address).error());
    return settings::change_settings(state, [&](settings::Settings& s) -> std::expected<void, std::string> {
        std::string canonical = settings::canonical_text(*address);
        if (std::ranges::find(s.servers, canonical, &settings::ServerProfile::url) == s.servers.end())
            return std::unexpected(std::string(kUnknownServer));
        s.active = std::move(canonical);
        return {};
    });
}

std::expected<settings::Settings, std::string> remove_server(settings::AppState& state, std::string_view url) {
    // An address the rules refuse is no error: it is the key as received.
    auto address = settings::normalize_server_address(url);
    const std::string key = address ? settings::canonical_text(*address) : std::string(url);
    return settings::change_settings(state, [&](settings::Settings& s) {
        std::erase_if(s.servers, [&](const settings::ServerProfile& server) { return server.url == key; });
        if (s.active == key) s.active = s.servers.empty() ? std::string() : s.servers.front().url;
    });
}

std::expected<settings::Settings, std::string> set_auto_open(settings::AppState& state, bool enabled) {
    return settings::change_settings(state, [&](settings::Settings& s) { s.auto_open = enabled; });
}

}  // namespace zano::commands
