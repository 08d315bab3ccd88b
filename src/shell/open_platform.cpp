#include <algorithm>
#include <array>
#include <utility>

#include "config/config.hpp"
#include "pages/pages.hpp"
#include "settings/settings.hpp"
#include "shell/settings_window.hpp"
#include "shell/shell.hpp"

namespace zano::shell {

namespace {

constexpr const char* kPlatformTitle = "ZANO Desktop";
constexpr platform::Size kPlatformMinSize{860, 640};
constexpr platform::Size kFurtherWindowSize{1200, 800};

constexpr const char* kInvalidPage = "Page invalide.";
constexpr const char* kUnknownTarget = "Destination inconnue.";
constexpr const char* kOtherServerOpen =
    "La plateforme d’un autre serveur est ouverte. Fermez-la après avoir enregistré votre travail, puis réessayez.";
// AppState is managed before any window exists; this only guards against a broken start.
constexpr const char* kNoState = "Réglages indisponibles.";

// The targets of `open_platform` that are not sections of the navigation table.
struct SpecialTarget {
    std::string_view target;
    std::optional<std::string_view> route;
};
constexpr std::array<SpecialTarget, 3> kSpecialTargets = {{
    {"home", std::nullopt},
    {"offline", kOfflineRoute},
    {"outbox", kOutboxRoute},
}};

// The markers that tell the platform server it is shown by the desktop shell, in this order.
std::vector<std::pair<std::string, std::string>> desktop_markers() {
    return {{"zano_desktop", "1"}, {"zano_client", "desktop"}, {"zano_desktop_version", config::kShellVersion}};
}

// The server address joined with `route`, or "Page invalide." for a route that is empty, not
// absolute, protocol-relative or not joinable.
std::expected<url::Url, std::string> target_address(const url::Url& server, const std::optional<std::string>& route) {
    if (!route) return server;
    if (route->empty() || !route->starts_with('/') || (route->size() > 1 && route->starts_with("//")))
        return std::unexpected(kInvalidPage);
    auto joined = url::parse_url(*route, &server);
    // The prefix test alone does not keep a route on the server: the parser reads "/\host" as
    // "//host" and drops tabs and line breaks, so the joined address is checked as well.
    if (!joined || !(url::url_origin(*joined) == url::url_origin(server))) return std::unexpected(kInvalidPage);
    return std::move(*joined);
}

// Appends the markers after the query the route brought (if any); the fragment stays last.
void add_desktop_markers(url::Url& address) {
    std::string markers = url::serialize_form_urlencoded(desktop_markers());
    if (address.query && !address.query->empty())
        address.query = *address.query + "&" + markers;
    else
        address.query = std::move(markers);
}

// Raises an open "main" when it shows `origin`, moved to `target` when a route was asked for.
platform::Status raise_main(platform::App& app, const url::Url& target, const url::Origin& origin, bool has_route) {
    auto current = app.webview_url(kMainLabel);
    if (!current) return std::unexpected(current.error());
    auto shown = url::parse_url(*current);
    if (!shown || !(url::url_origin(*shown) == origin)) return std::unexpected(kOtherServerOpen);

    if (has_route) {
        if (auto moved = app.navigate_webview(kMainLabel, target.href()); !moved) return moved;
    }
    // A window that was not minimised may refuse this; showing and focusing it are what count.
    (void)app.unminimize_window(kMainLabel);
    if (auto shown_window = app.show_window(kMainLabel); !shown_window) return shown_window;
    return app.focus_window(kMainLabel);
}

platform::Status create_main(platform::App& app, settings::AppState& state, const settings::Settings& snapshot,
                             url::Url target, const url::Origin& origin) {
    add_desktop_markers(target);
    platform::WindowOptions options = build_platform_window(app, kMainLabel, target, origin);
    options.title = kPlatformTitle;
    options.inner_size = {snapshot.window.width, snapshot.window.height};
    options.min_inner_size = kPlatformMinSize;
    options.maximized = snapshot.window.maximized;
    options.zoom = snapshot.window.zoom;
    // Given with the options rather than after creation, so that no close of "main" can slip
    // in before its handler is there.
    options.on_window_event = [&app](platform::WindowEvent& event) { on_main_window_event(app, event); };
    if (auto built = app.build_window(std::move(options)); !built) return built;

    // Stamped on the server the locked settings call active now; the file is written even when
    // none matches, and a failed write does not stop the opening.
    (void)settings::change_settings(state, [](settings::Settings& settings) {
        auto server = std::find_if(settings.servers.begin(), settings.servers.end(),
                                   [&](const settings::ServerProfile& s) { return s.url == settings.active; });
        if (server != settings.servers.end()) server->last_opened = settings::unix_now();
    });

    // The platform is open; a settings window that cannot be hidden stays beside it.
    if (app.find_window(kSettingsLabel)) (void)app.hide_window(kSettingsLabel);
    return {};
}

}  // namespace

platform::Status open_platform_at(platform::App& app, const std::optional<std::string>& route) {
    auto state = app.lookup_state<settings::AppState>();
    if (!state) return std::unexpected(kNoState);
    const settings::Settings snapshot = settings::settings_snapshot(*state);
    auto server = settings::active_server_address(snapshot.active);
    if (!server) return std::unexpected(server.error());

    auto target = target_address(*server, route);
    if (!target) return std::unexpected(target.error());
    const url::Origin origin = url::url_origin(*target);

    if (app.find_window(kMainLabel)) return raise_main(app, *target, origin, route.has_value());
    return create_main(app, *state, snapshot, std::move(*target), origin);
}

void prepare_platform(platform::App& app, std::string_view active) {
    auto server = settings::active_server_address(active);
    if (!server) return;
    app.prepare_web_process(url::url_origin(*server).serialize());
}

platform::Status open_platform_command(platform::App& app, std::optional<bool> offline, std::optional<std::string> target) {
    const std::string name = target ? std::move(*target) : (offline.value_or(false) ? "offline" : "home");

    for (const auto& special : kSpecialTargets) {
        if (name == special.target) {
            return open_platform_at(app, special.route ? std::optional<std::string>(*special.route) : std::nullopt);
        }
    }
    if (const auto* entry = pages::find_navigation_entry(name)) return open_platform_at(app, std::string(entry->route));
    return std::unexpected(kUnknownTarget);
}

platform::Status open_new_platform_window(platform::App& app) {
    auto active = active_platform_window(app);
    if (!active) return open_platform_at(app, std::nullopt);

    auto current = app.webview_url(*active);
    if (!current) return std::unexpected(current.error());
    auto address = url::parse_url(*current);
    if (!address) return std::unexpected(kInvalidPage);
    const url::Origin origin = url::url_origin(*address);

    auto state = app.lookup_state<settings::AppState>();
    if (!state) return std::unexpected(kNoState);
    const std::string label = "window-" + std::to_string(state->next_window_number());

    platform::WindowOptions options = build_platform_window(app, label, *address, origin);
    options.title = kPlatformTitle;
    options.inner_size = kFurtherWindowSize;
    options.min_inner_size = kPlatformMinSize;
    options.zoom = settings::settings_snapshot(*state).window.zoom;
    return app.build_window(std::move(options));
}

}  // namespace zano::shell
