// The remembered page zoom of the platform windows and the size and maximised state of "main".
#include <cmath>
#include <optional>
#include <string>

#include "settings/settings.hpp"
#include "shell/page_alert.hpp"
#include "shell/settings_window.hpp"
#include "shell/shell.hpp"

namespace zano::shell {

double next_zoom(double current, ZoomChange change) {
    // std::round rounds halves away from zero; the step is added before rounding, so a stored
    // zoom off the grid of tenths comes back onto it with the first step.
    double zoom = change.step ? std::round((current + *change.step) * 10.0) / 10.0 : 1.0;
    if (zoom < settings::kMinZoom) zoom = settings::kMinZoom;
    if (zoom > settings::kMaxZoom) zoom = settings::kMaxZoom;
    return zoom;
}

std::string zoom_alert_text(double zoom) { return "Zoom : " + std::to_string(std::llround(zoom * 100.0)) + " %"; }

void change_zoom(platform::App& app, ZoomChange change) {
    auto state = app.lookup_state<settings::AppState>();
    if (!state) return;
    double zoom = 1.0;
    auto saved = settings::change_settings(*state, [&](settings::Settings& s) {
        zoom = next_zoom(s.window.zoom, change);
        s.window.zoom = zoom;
    });
    // An unsaved zoom stays in memory for the next write, but the windows keep what the file
    // says until then.
    if (!saved) return;

    // A window closed meanwhile has nothing to zoom; the others still follow.
    for (const auto& label : app.list_windows())
        if (is_platform_label(label)) (void)app.set_webview_zoom(label, zoom);
    if (auto active = active_platform_window(app)) show_page_alert(app, *active, AlertKind::Info, zoom_alert_text(zoom));
}

void on_main_window_event(platform::App& app, platform::WindowEvent& event) {
    if (event.kind() != platform::WindowEventKind::CloseRequested) return;

    // The queries are made before the settings lock is taken; each has its fallback.
    const bool maximized = app.is_window_maximized(kMainLabel).value_or(false);
    const double scale = app.window_scale_factor(kMainLabel).value_or(1.0);
    std::optional<platform::Size> logical;
    if (auto size = app.window_inner_size(kMainLabel))
        logical = platform::Size{static_cast<double>(size->width) / scale, static_cast<double>(size->height) / scale};

    if (auto state = app.lookup_state<settings::AppState>()) {
        // A window closed while maximised keeps the size it had before; a failed write is
        // ignored (the values stay in memory for the next one).
        (void)settings::change_settings(*state, [&](settings::Settings& s) {
            s.window.maximized = maximized;
            if (!maximized && logical) {
                s.window.width = logical->width;
                s.window.height = logical->height;
            }
        });
    }
    raise_settings_window(app, false);
}

}  // namespace zano::shell
