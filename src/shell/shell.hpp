// The platform window shell: the windows that show the remote platform ("main", "window-N",
// "popup-N"), the script injected into their pages, and the handlers that keep each of them on
// its own origin and hand everything else to the operating system.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "url/url.hpp"

namespace zano::shell {

// The reserved route that raises the local settings window with its server form. The fallback
// button of platform pages navigates to it; the navigation handler turns it into that action.
inline constexpr const char* kSettingsRoute = "/__zano_desktop_server_settings__";

// ---- opening the platform -----------------------------------------------------------------

// The platform's own pages that are not sections of the navigation table: the work kept for
// offline use and the changes waiting to be sent.
inline constexpr std::string_view kOfflineRoute = "/mobile/offline/";
inline constexpr std::string_view kOutboxRoute = "/mobile/outbox/";

// Opens the active server's platform in "main", or brings an open "main" forward (moved to
// `route` when one is given). An open "main" on another origin is never redirected: the
// opening is refused. A newly created "main" carries the desktop markers in its address,
// stamps the server's `last_opened` and hides the settings window. Fails with a French text
// or the framework's text of a failed window operation. Runs where its caller runs (the
// command dispatcher, or the main thread for menu actions).
platform::Status open_platform_at(platform::App& app, const std::optional<std::string>& route);

// Readies the web process and a connection for the platform of `active` (the stored active
// server) while the local page is still loading, so that "main" opens sooner. Nothing is
// shown and no page of the platform is requested; an address that is not a valid server
// address prepares nothing.
void prepare_platform(platform::App& app, std::string_view active);

// The body of the `open_platform` command, once its arguments are read and the caller has
// passed the local-page guard: `target` (a special target or a navigation-table id) wins over
// `offline`; without both the platform opens at the server's home.
platform::Status open_platform_command(platform::App& app, std::optional<bool> offline, std::optional<std::string> target);

// Opens a further window "window-N" on the page that the active platform window shows, or
// "main" when no platform window is active. Main thread (menu action).
platform::Status open_new_platform_window(platform::App& app);

// ---- platform windows -----------------------------------------------------------------------

// True for "main" and for every label that begins with "popup-" or "window-".
bool is_platform_label(std::string_view label);

// The focused platform window, else "main" when it exists, else none. A window whose focus
// cannot be queried counts as unfocused.
std::optional<std::string> active_platform_window(platform::App& app);

// The options of a platform window: its label and address, the injected page script and the
// handlers, which hold `origin` for the window's whole life. The caller sets the title and the
// sizes and the stored zoom, and creates the window.
platform::WindowOptions build_platform_window(platform::App& app, const std::string& label, const url::Url& address,
                                              const url::Origin& origin);

// The main-frame script of every platform page: the frozen shell record
// `window.ZANODesktopShell`, a line feed, then the fallback-button script of the local page's
// files.
std::string platform_initialization_script(platform::App& app);

// Opens the pop-up window "popup-N" that a page of `origin` asked for. Reports nothing: a
// window that cannot be created leaves no trace (its number stays used). Async task.
void open_popup_window(platform::App& app, const url::Url& address, const url::Origin& origin);

// ---- navigation, new windows and external addresses ----------------------------------------

// The navigation handler of a platform window whose platform origin is `origin`. True lets the
// web view load `target`. What it does beyond the window (the settings window, the login relay,
// outside addresses) spends the user's `gesture` and is not done without one; the install
// route needs the gesture of the platform's own page. Main thread.
bool on_platform_navigation(platform::App& app, const url::Origin& origin, const std::string& target,
                            platform::UserGesture gesture);

// The new-window handler. Without a gesture to spend nothing opens. A same-origin address opens
// a pop-up (as a detached task), unless it is a reserved route or the login relay, which act as
// in the window; anything else goes to open_external. The web view itself never creates the
// window. Main thread.
void on_platform_new_window(platform::App& app, const url::Origin& origin, const std::string& requested,
                            platform::UserGesture gesture);

// Hands a web, mail or telephone address (or the system's microphone privacy settings) to the
// operating system's opener, without a shell and without waiting. Anything else, and any
// address with a control character, is dropped silently.
void open_external(platform::App& app, const std::string& address);

// ---- zoom and window state --------------------------------------------------------------------

// A step of the page zoom (+0.1 or -0.1 from the menu), or a reset to actual size.
struct ZoomChange {
    std::optional<double> step;  // none: back to 1.0
    static ZoomChange by(double step) { return {step}; }
    static ZoomChange reset() { return {}; }
};

// The zoom after `change` from `current`: a step lands on a whole number of tenths (halves away
// from zero), and the result stays within 0.5 and 2.0.
double next_zoom(double current, ZoomChange change);

// The text of the zoom alert, "Zoom : 120 %" (the percentage rounded half away from zero).
std::string zoom_alert_text(double zoom);

// Changes the stored zoom and saves it; only when it was saved is it applied to every platform
// window (not to the settings window) and told in the active platform page. Reports nothing.
// Main thread.
void change_zoom(platform::App& app, ZoomChange change);

// The window-event handler of "main". Only its close request matters: the window's maximised
// state and logical size (unless maximised) are stored and saved, and the settings window
// comes forward again. The close is never refused. Main thread.
void on_main_window_event(platform::App& app, platform::WindowEvent& event);

}  // namespace zano::shell
