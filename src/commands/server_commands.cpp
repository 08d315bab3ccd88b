#include "commands/server_commands.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "commands/commands.hpp"
#include "commands/desktop_state.hpp"
#include "commands/early_check.hpp"
#include "commands/state_arg.hpp"
#include "url/text.hpp"

namespace zano::commands {

namespace {

using platform::App;
using platform::CommandCall;
using platform::JsonText;
using platform::Result;

// The probe registered as managed state, or the real one on the steady clock.
probe::Prober prober_of(const App& app) {
    if (auto registered = app.lookup_state<probe::Prober>()) return *registered;
    return {};
}

}  // namespace

std::string stored_label(std::optional<std::string_view> label, const url::Url& address) {
    const std::string_view trimmed = text::trim_white_space(label.value_or(std::string_view()));
    if (trimmed.empty()) return settings::server_label(address);
    return std::string(text::first_code_points(trimmed, kMaxLabelCharacters));
}

std::expected<settings::Settings, std::string> store_server(settings::AppState& state, const url::Url& address,
                                                            std::string label,
                                                            const probe::ServerDiagnostic& diagnostic) {
    std::string canonical = settings::canonical_text(address);
    return settings::change_settings(state, [&](settings::Settings& s) {
        auto same = [&](const settings::ServerProfile& server) { return server.url == canonical; };
        auto previous = std::ranges::find_if(s.servers, same);
        const std::uint64_t last_opened = previous == s.servers.end() ? 0 : previous->last_opened;
        settings::ServerProfile profile{canonical, std::move(label), settings::unix_now(), diagnostic.latency_ms,
                                        last_opened};
        std::erase_if(s.servers, same);
        s.servers.insert(s.servers.begin(), std::move(profile));
        if (s.servers.size() > kMaxServers) s.servers.resize(kMaxServers);
        // Also while the main platform window shows another server: that window is left alone,
        // and opening the platform is refused until it is closed.
        s.active = std::move(canonical);
    });
}

bool write_save_answer(const probe::ServerDiagnostic& diagnostic, const DesktopState& state, std::string& out) {
    const std::size_t start = out.size();
    out += "{\"diagnostic\":";
    if (!probe::write_diagnostic(diagnostic, out)) {
        out.resize(start);
        return false;
    }
    out += ",\"state\":";
    write_desktop_state(state, out);
    out += '}';
    return true;
}

Result<JsonText> check_active(App& app, const CommandCall& call) {
    auto state = state_arg(app, call);
    if (!state) return std::unexpected(state.error());
    if (auto admitted = require_local_page(app, call.calling_window()); !admitted)
        return std::unexpected(admitted.error());

    auto address = settings::active_server_address(settings::settings_snapshot(**state).active);
    if (!address) return std::unexpected(address.error());
    // No lock is held while the server is probed. The check that started with the application
    // stands for this one when it was of the same server and is recent; it is used once.
    std::optional<probe::ServerDiagnostic> early;
    if (auto started = app.lookup_state<EarlyCheck>()) early = started->take(*address);
    probe::ServerDiagnostic diagnostic = early ? std::move(*early) : prober_of(app)(*address, probe::kActiveCheckTimeout);

    if (diagnostic.fully_ok()) {
        // The result goes to the server that was probed, wherever it stands now (or nowhere if
        // it was removed meanwhile). The file is rewritten either way; a failed write is not
        // reported and the change waits in memory for the next one.
        const std::string canonical = settings::canonical_text(*address);
        (void)settings::change_settings(**state, [&](settings::Settings& s) {
            auto server = std::ranges::find(s.servers, canonical, &settings::ServerProfile::url);
            if (server == s.servers.end()) return;
            server->last_ok = settings::unix_now();
            server->last_latency_ms = diagnostic.latency_ms;
        });
    }
    return probe::diagnostic_answer(diagnostic);
}

Result<JsonText> probe_server(App& app, const CommandCall& call) {
    auto typed = call.string_arg("address");
    if (!typed) return std::unexpected(typed.error());
    if (auto admitted = require_local_page(app, call.calling_window()); !admitted)
        return std::unexpected(admitted.error());

    auto address = settings::normalize_server_address(*typed);
    // A refused address is answered, not rejected: the page shows the rules' message in the
    // diagnostic, next to the text exactly as typed.
    if (!address) return probe::diagnostic_answer(probe::probe_failure(std::move(*typed), std::move(address).error()));
    return probe::diagnostic_answer(prober_of(app)(*address, probe::kServerProbeTimeout));
}

Result<JsonText> save_server(App& app, const CommandCall& call) {
    auto state = state_arg(app, call);
    if (!state) return std::unexpected(state.error());
    auto typed = call.string_arg("address");
    if (!typed) return std::unexpected(typed.error());
    auto label = call.optional_string_arg("label");
    if (!label) return std::unexpected(label.error());
    if (auto admitted = require_local_page(app, call.calling_window()); !admitted)
        return std::unexpected(admitted.error());

    auto address = settings::normalize_server_address(*typed);
    if (!address) return std::unexpected(std::move(address).error());
    // No lock is held while the server is probed.
    const probe::ServerDiagnostic diagnostic = prober_of(app)(*address, probe::kServerProbeTimeout);

    settings::Settings copy;
    if (diagnostic.fully_ok()) {
        auto stored = store_server(**state, *address, stored_label(*label, *address), diagnostic);
        if (!stored) return std::unexpected(std::move(stored).error());
        copy = std::move(*stored);
    } else {
        copy = settings::settings_snapshot(**state);
    }

    std::string answer;
    if (!write_save_answer(diagnostic, build_desktop_state(app, copy), answer))
        return std::unexpected(std::string("invalid answer of command `save_server`"));
    return JsonText(std::move(answer));
}

}  // namespace zano::commands
