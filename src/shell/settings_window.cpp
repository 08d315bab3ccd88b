#include "shell/settings_window.hpp"

#include <chrono>

#include "update/update.hpp"
#include "url/url.hpp"

namespace zano::shell {

namespace {

// How long the window stays hidden (while the platform is open) before its web process is
// given back. Shown again later, it loads its page anew, which takes its state from
// `desktop_state` as at start.
constexpr std::chrono::seconds kSettingsProcessKeptHidden{60};

}  // namespace

platform::WindowOptions settings_window_options(platform::App& app) {
    platform::WindowOptions options;
    options.label = kSettingsLabel;
    options.page = platform::PageAddress::embedded("index.html");
    options.title = "ZANO Desktop";
    options.inner_size = {980, 680};
    options.min_inner_size = platform::Size{420, 560};
    options.centered = true;
    options.handlers.on_navigation = [&app](const std::string& url, platform::UserGesture) {
        return guard_settings_navigation(app, url);
    };
    options.release_process_when_hidden = kSettingsProcessKeptHidden;
    return options;
}

void raise_settings_window(platform::App& app, bool show_server_form) {
    if (!app.find_window(kSettingsLabel)) return;
    // Each step is best effort: what the window manager refuses leaves the window as it was,
    // and the page is still asked to show the form or refresh.
    (void)app.unminimize_window(kSettingsLabel);
    (void)app.show_window(kSettingsLabel);
    (void)app.focus_window(kSettingsLabel);
    (void)app.eval_in_webview(kSettingsLabel, show_server_form
                                                  ? "window.showServerSettings&&window.showServerSettings()"
                                                  : "window.refreshDesktopState&&window.refreshDesktopState()");
}

bool guard_settings_navigation(platform::App& app, const std::string& url) {
    auto parsed = url::parse_url(url);
    if (!parsed) return false;
    if (!parsed->opaque_path && parsed->path == kInstallRoute) {
        update::start_update_install(app);
        return false;
    }
    // The layer serves the embedded pages on its own scheme only; no host name form exists.
    return parsed->scheme == platform::kLocalScheme;
}

void on_settings_window_event(platform::App& app, platform::WindowEvent& event) {
    if (event.kind() != platform::WindowEventKind::CloseRequested) return;
    if (!app.find_window(kMainLabel)) return;
    event.refuse_close();
    // The close stays refused: a window that cannot be hidden stays open, which loses nothing.
    (void)app.hide_window(kSettingsLabel);
}

}  // namespace zano::shell
