// The plain helpers of the settings types and the reading side of the application state.
#include <algorithm>
#include <chrono>
#include <mutex>

#include "settings/settings.hpp"

namespace zano::settings {

// std::clamp passes a NaN through unchanged, because both of its comparisons are false, so
// clamping does not make a value finite.
WindowState clamp_window_state(const WindowState& window) {
    WindowState clamped = window;
    clamped.width = std::clamp(window.width, kMinWidth, kMaxWidth);
    clamped.height = std::clamp(window.height, kMinHeight, kMaxHeight);
    clamped.zoom = std::clamp(window.zoom, kMinZoom, kMaxZoom);
    return clamped;
}

std::vector<ServerProfile> clone_servers(const std::vector<ServerProfile>& servers) {
    return std::vector<ServerProfile>(servers.begin(), servers.end());
}

// Copies field by field: a field added to `Settings` must be added here too, or copies keep its
// default.
Settings copy_settings(const Settings& settings) {
    Settings copy;
    copy.version = settings.version;
    copy.active = settings.active;
    copy.auto_open = settings.auto_open;
    copy.servers = clone_servers(settings.servers);
    copy.window = settings.window;
    return copy;
}

// The copy is made before the lock guard is destroyed at return.
Settings settings_snapshot(const AppState& state) {
    std::lock_guard lock(state.settings_mutex_);
    return copy_settings(state.settings_);
}

// Only a truly empty text gets this message; a text of spaces is trimmed by
// `normalize_server_address` and gets its own empty-address message.
std::expected<url::Url, std::string> active_server_address(std::string_view active) {
    if (active.empty()) return std::unexpected(std::string("Aucun serveur n’est encore configuré."));
    return normalize_server_address(active);
}

// The cast truncates toward zero.
std::uint64_t unix_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

}  // namespace zano::settings
