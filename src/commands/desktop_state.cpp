#include "commands/desktop_state.hpp"

#include "config/config.hpp"
#include "pages/pages.hpp"
#include "url/text.hpp"

namespace zano::commands {

DesktopState build_desktop_state(platform::App& app, const settings::Settings& settings) {
    DesktopState state;
    state.active = settings.active;
    state.auto_open = settings.auto_open;
    state.servers = settings::clone_servers(settings.servers);
    // Only the main platform window counts; the settings window and further platform windows
    // do not make the platform "open".
    state.platform_open = app.find_window(config::kMainLabel);
    for (const pages::NavigationEntry& entry : pages::quick_navigation_entries())
        state.quick.push_back({entry.id, entry.label});
    state.version = config::kShellVersion;
    state.os = app.os().name;
    return state;
}

platform::Json desktop_state_answer(const DesktopState& state) {
    platform::Json servers = platform::Json::array();
    for (const auto& server : state.servers) {
        servers.push_back(platform::Json{{"url", server.url},
                                         {"label", server.label},
                                         {"last_ok", server.last_ok},
                                         {"last_latency_ms", server.last_latency_ms},
                                         {"last_opened", server.last_opened}});
    }
    platform::Json quick = platform::Json::array();
    for (const auto& entry : state.quick) quick.push_back(platform::Json{{"id", entry.id}, {"label", entry.label}});
    return platform::Json{{"active", state.active},     {"auto_open", state.auto_open},
                          {"servers", std::move(servers)}, {"version", state.version},
                          {"os", state.os},             {"platform_open", state.platform_open},
                          {"quick", std::move(quick)}};
}

void write_desktop_state(const DesktopState& state, std::string& out) {
    // Texts that are not valid UTF-8 (none arise: labels come from JSON) are written with
    // replacement characters rather than failing, so writing into memory cannot fail.
    out += text::json_text(desktop_state_answer(state));
}

}  // namespace zano::commands
