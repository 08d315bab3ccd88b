#include "app/setup.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "app/app.hpp"
#include "commands/early_check.hpp"
#include "config/config.hpp"
#include "shell/settings_window.hpp"
#include "shell/shell.hpp"
#include "update/update.hpp"
#include "url/text.hpp"

namespace zano::app {

namespace {

// The file's text when it can be read and is valid UTF-8.
std::optional<std::string> read_text_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    std::string content = text.str();
    if (!text::is_valid_utf8(content)) return std::nullopt;
    return content;
}

// The first line of a legacy file that holds more than white space. The URL parser drops line
// breaks inside an address, so a file of several lines would otherwise run them together
// into one host name.
std::string first_non_blank_line(std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find_first_of("\r\n");
        const std::string_view line = text.substr(0, end);
        if (!text::trim_white_space(line).empty()) return std::string(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return {};
}

}  // namespace

settings::Settings load_settings(platform::App& app, const std::filesystem::path& config_dir) {
    settings::Settings loaded;
    if (auto text = read_text_file(config_dir / settings::kSettingsFileName)) {
        if (auto decoded = settings::deserialize_settings(*text)) loaded = std::move(*decoded);
    }

    std::erase_if(loaded.servers, [](const settings::ServerProfile& s) { return !settings::is_canonical_server_url(s.url); });
    loaded.window = settings::clamp_window_state(loaded.window);

    if (loaded.servers.empty()) {
        // The legacy file wins; the environment is consulted only when the file cannot be read.
        std::optional<std::string> legacy = read_text_file(config_dir / "server-url.txt");
        if (legacy) {
            legacy = first_non_blank_line(*legacy);
        } else {
            legacy = app.env_var("ZANO_APP_URL");
            // A value that is not UTF-8 is no address: it is not repaired into one.
            if (legacy && !text::is_valid_utf8(*legacy)) legacy.reset();
        }
        if (legacy) {
            if (auto address = settings::normalize_server_address(*legacy)) {
                settings::ServerProfile server;
                server.url = settings::canonical_text(*address);
                server.label = settings::server_label(*address);
                loaded.active = server.url;
                loaded.servers.push_back(std::move(server));
            }
        }
    }

    if (loaded.servers.empty()) {
        loaded.active.clear();
    } else if (std::none_of(loaded.servers.begin(), loaded.servers.end(),
                            [&](const settings::ServerProfile& s) { return s.url == loaded.active; })) {
        loaded.active = loaded.servers.front().url;
    }
    loaded.version = 1;
    return loaded;
}

platform::Status setup_app(platform::App& app) {
    auto base = app.standard_dir(platform::StandardDir::Config);
    if (!base) return std::unexpected(base.error());
    std::filesystem::path config_dir = *base / config::kIdentifier;

    settings::Settings loaded = load_settings(app, config_dir);
    const std::string active = loaded.active;
    app.manage_state(std::make_shared<settings::AppState>(config_dir, std::move(loaded)));
    // The local page checks the active server first thing; that check starts now, while the
    // page is still loading.
    commands::start_early_check(app, active);

    if (auto built = app.build_window(shell::settings_window_options(app)); !built) return built;
    if (app.find_window(config::kSettingsLabel))
        app.set_window_event_handler(config::kSettingsLabel,
                                     [&app](platform::WindowEvent& event) { shell::on_settings_window_event(app, event); });
    // The platform's web process starts while the local page loads and checks the server.
    shell::prepare_platform(app, active);

    if (auto started = app.spawn_thread({}, 0, [&app] { update::delayed_update_check(app); }); !started)
        fatal_stop("failed to spawn thread: " + started.error());
    return {};
}

}  // namespace zano::app
