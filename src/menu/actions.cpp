#include <array>
#include <functional>
#include <optional>
#include <string_view>

#include "menu/menu.hpp"
#include "pages/pages.hpp"
#include "shell/settings_window.hpp"
#include "shell/shell.hpp"
#include "update/update.hpp"

namespace zano::menu {

namespace {

constexpr std::string_view kGoPrefix = "go-";

// The settings window comes forward and refreshes its state (not the server form).
void raise_settings_refresh(platform::App& app) { shell::raise_settings_window(app, false); }

void center_or_settings(platform::App& app, std::string_view script) {
    if (!run_center_script(app, std::string(script))) raise_settings_refresh(app);
}

struct Action {
    std::string_view id;
    void (*run)(platform::App&);
};

// The own items' actions; the "go-" items come from the navigation table.
constexpr std::array<Action, 19> kActions = {{
    {"home", [](platform::App& app) { open_platform_route(app, "/"); }},
    {"offline", [](platform::App& app) { open_platform_route(app, std::string(shell::kOfflineRoute)); }},
    {"outbox", [](platform::App& app) { open_platform_route(app, std::string(shell::kOutboxRoute)); }},
    {"back", [](platform::App& app) { eval_in_active_platform(app, "history.back()"); }},
    {"forward", [](platform::App& app) { eval_in_active_platform(app, "history.forward()"); }},
    {"reload", [](platform::App& app) { eval_in_active_platform(app, "location.reload()"); }},
    {"search", [](platform::App& app) { eval_in_active_platform(app, std::string(kSearchScript)); }},
    {"assistant", [](platform::App& app) { eval_in_active_platform(app, std::string(kAssistantScript)); }},
    {"copy-link", [](platform::App& app) { eval_in_active_platform(app, std::string(kCopyLinkScript)); }},
    {"center", [](platform::App& app) { center_or_settings(app, kCenterScript); }},
    {"sync", [](platform::App& app) { center_or_settings(app, kSyncScript); }},
    {"prepare", [](platform::App& app) { center_or_settings(app, kPrepareScript); }},
    {"print",
     [](platform::App& app) {
         // A menu action has nobody to tell: a page that cannot print stays as it was.
         if (auto label = shell::active_platform_window(app)) (void)app.print_webview(*label);
     }},
    {"server", [](platform::App& app) { shell::raise_settings_window(app, true); }},
    {"update", [](platform::App& app) { update::start_update_check(app, update::CheckMode::Interactive); }},
    {"zoom-in", [](platform::App& app) { shell::change_zoom(app, shell::ZoomChange::by(0.1)); }},
    {"zoom-out", [](platform::App& app) { shell::change_zoom(app, shell::ZoomChange::by(-0.1)); }},
    {"zoom-reset", [](platform::App& app) { shell::change_zoom(app, shell::ZoomChange::reset()); }},
    {"new-window",
     [](platform::App& app) {
         if (!shell::open_new_platform_window(app)) raise_settings_refresh(app);
     }},
}};

}  // namespace

void on_menu_event(platform::App& app, const std::string& id) {
    if (id.size() < kGoPrefix.size()) return;
    if (id.starts_with(kGoPrefix)) {
        if (const auto* entry = pages::find_navigation_entry(std::string_view(id).substr(kGoPrefix.size()))) {
            open_platform_route(app, std::string(entry->route));
            return;
        }
    }
    for (const auto& action : kActions) {
        if (action.id == id) {
            action.run(app);
            return;
        }
    }
}

void open_platform_route(platform::App& app, const std::string& route) {
    if (!shell::open_platform_at(app, route)) raise_settings_refresh(app);
}

bool run_center_script(platform::App& app, const std::string& script) {
    if (!app.find_window(shell::kMainLabel)) return false;
    // Bringing the window forward is best effort; the script's outcome is the answer.
    (void)app.show_window(shell::kMainLabel);
    (void)app.focus_window(shell::kMainLabel);
    return app.eval_in_webview(shell::kMainLabel, script).has_value();
}

void eval_in_active_platform(platform::App& app, const std::string& script) {
    // A menu action has nobody to tell: a window closed since it was picked is passed over.
    if (auto label = shell::active_platform_window(app)) (void)app.eval_in_webview(*label, script);
}

}  // namespace zano::menu
