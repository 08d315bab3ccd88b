#include "attention/attention.hpp"
#include "config/config.hpp"
#include "settings/settings.hpp"
#include "shell/downloads.hpp"
#include "shell/settings_window.hpp"
#include "shell/shell.hpp"
#include "url/text.hpp"

namespace zano::shell {

namespace {

constexpr std::string_view kPopupPrefix = "popup-";
constexpr std::string_view kWindowPrefix = "window-";

// A double-quoted script string literal of `text`.
std::string script_string(std::string_view value) { return text::json_string(value); }

}  // namespace

bool is_platform_label(std::string_view label) {
    return label == kMainLabel || label.starts_with(kPopupPrefix) || label.starts_with(kWindowPrefix);
}

std::optional<std::string> active_platform_window(platform::App& app) {
    for (const auto& label : app.list_windows()) {
        if (!is_platform_label(label)) continue;
        auto focused = app.is_window_focused(label);
        if (focused && *focused) return label;
    }
    if (app.find_window(kMainLabel)) return std::string(kMainLabel);
    return std::nullopt;
}

std::string platform_initialization_script(platform::App& app) {
    std::string script = "window.ZANODesktopShell=Object.freeze({version:" + script_string(config::kShellVersion) +
                         ",os:" + script_string(app.os().id) + ",settingsRoute:" + script_string(kSettingsRoute) +
                         "});\n";
    // The fallback button's script is the local page's file itself, taken from the table that
    // the build compressed into the executable, so the two can never drift apart.
    if (auto toolbar = platform::serve_embedded_file(app.context(), "/platform-toolbar.js")) script += toolbar->body;
    return script;
}

platform::WindowOptions build_platform_window(platform::App& app, const std::string& label, const url::Url& address,
                                              const url::Origin& origin) {
    platform::WindowOptions options;
    options.label = label;
    options.page = platform::PageAddress::external(address.href());
    options.initialization_script = platform_initialization_script(app);
    // Only the main frame's navigations to the reserved routes act; no frame loads them.
    options.reserved_paths = {kSettingsRoute, kInstallRoute};
    // Every window of one server runs in the same web process, the one "main" was given.
    options.process_site = origin.serialize();
    options.handlers.on_navigation = [&app, origin](const std::string& target, platform::UserGesture gesture) {
        return on_platform_navigation(app, origin, target, std::move(gesture));
    };
    options.handlers.on_new_window = [&app, origin](const std::string& requested, platform::UserGesture gesture) {
        on_platform_new_window(app, origin, requested, std::move(gesture));
    };
    options.handlers.on_title_changed = [&app, label](const std::string& title) {
        attention::on_platform_title(app, label, title);
    };
    options.handlers.on_download = [&app, label, origin](platform::DownloadEvent& event) {
        return on_platform_download(app, label, origin, event);
    };
    return options;
}

void open_popup_window(platform::App& app, const url::Url& address, const url::Origin& origin) {
    auto state = app.lookup_state<settings::AppState>();
    if (!state) return;
    const std::string label = std::string(kPopupPrefix) + std::to_string(state->next_window_number());

    platform::WindowOptions options = build_platform_window(app, label, address, origin);
    options.title = "ZANO";
    options.inner_size = {1200, 800};
    options.min_inner_size = platform::Size{640, 480};
    options.zoom = settings::settings_snapshot(*state).window.zoom;
    (void)app.build_window(std::move(options));
}

}  // namespace zano::shell
