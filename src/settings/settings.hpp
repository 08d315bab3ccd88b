// The settings store: the per-user settings ("desktop-settings.json"), their strict reader and
// atomic writer, the application state that holds them for the whole run, the one rule every
// change follows, and the rules that turn a typed server address into its canonical form.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "url/url.hpp"

namespace zano::settings {

inline constexpr std::string_view kSettingsFileName = "desktop-settings.json";
inline constexpr std::string_view kSettingsTempFileName = "desktop-settings.json.tmp";

// Bounds of the main platform window's state. The setup hook clamps loaded values into them,
// and every zoom change stays inside the zoom bounds.
inline constexpr double kMinWidth = 860.0;
inline constexpr double kMaxWidth = 7680.0;
inline constexpr double kMinHeight = 640.0;
inline constexpr double kMaxHeight = 4320.0;
inline constexpr double kMinZoom = 0.5;
inline constexpr double kMaxZoom = 2.0;

// Geometry and zoom of the main platform window, in logical pixels.
struct WindowState {
    double width = 1440.0;
    double height = 920.0;
    bool maximized = false;
    double zoom = 1.0;

    bool operator==(const WindowState&) const = default;
};

// Width, height and zoom brought into their bounds; `maximized` is kept.
WindowState clamp_window_state(const WindowState& window);

// One registered server. `url` is canonical ("https://host[:port]/"); times are Unix seconds,
// 0 when never.
struct ServerProfile {
    std::string url;
    std::string label;
    std::uint64_t last_ok = 0;
    std::uint64_t last_latency_ms = 0;
    std::uint64_t last_opened = 0;

    bool operator==(const ServerProfile&) const = default;
};

// The persisted settings. A default-constructed value is the default settings used when no
// file can be read (version 1); a file that omits `version` decodes as 0 all the same.
struct Settings {
    std::uint32_t version = 1;
    std::string active;  // the `url` of the active server, or empty
    bool auto_open = true;
    std::vector<ServerProfile> servers;  // most recently saved first
    WindowState window;

    bool operator==(const Settings&) const = default;
};

// A deep copy of the server list, in the same order.
std::vector<ServerProfile> clone_servers(const std::vector<ServerProfile>& servers);

// A full copy of the settings, made with clone_servers.
Settings copy_settings(const Settings& settings);

// Decodes the content of the settings file. Strict: a document that breaks any rule fails as a
// whole, and the failure's text is for diagnosis only (nobody shows it).
std::expected<Settings, std::string> deserialize_settings(std::string_view text);

// The exact text the settings file holds for `settings`, or "Réglages non sérialisables." when
// a width, height or zoom is not a finite number (JSON cannot carry it).
std::expected<std::string, std::string> serialize_settings(const Settings& settings);

// Writes `settings` as the settings file of `dir`: the directory is created when missing, the
// text goes to "desktop-settings.json.tmp", which then replaces "desktop-settings.json" in one
// rename. Nothing is synchronised to stable storage. On failure the existing settings file is
// untouched and the answer is "Répertoire de configuration indisponible.", "Réglages non
// sérialisables." or "Configuration non enregistrable.". Callers hold the settings lock.
std::expected<void, std::string> save_settings(const std::filesystem::path& dir, const Settings& settings);

// What a user typed (or a stored text) as a canonical HTTPS server address, or the French
// message to show: "Indiquez l’adresse Web de votre institution.", "Adresse de serveur
// invalide." or "Utilisez une adresse HTTPS sans identifiant, paramètre ni fragment.".
// The path of the result is "/"; no lock, no side effect.
std::expected<url::Url, std::string> normalize_server_address(std::string_view input);

// The stored text of a normalised address: "https://" host [":" port] "/".
std::string canonical_text(const url::Url& address);

// True when `text` is already a canonical stored address: normalising it gives it back byte
// for byte.
bool is_canonical_server_url(std::string_view text);

// The host, then ":" and the port when the address names one ("[::1]:8443"); the whole text
// for an address without a host.
std::string server_label(const url::Url& address);

// Whole seconds since 1970-01-01 00:00:00 UTC; 0 when the wall clock reads an earlier time.
std::uint64_t unix_now();

class AppState;
template <class F>
std::expected<Settings, std::string> change_settings(AppState& state, F&& change);

// The managed application state, built once by the setup hook and alive until the process ends.
class AppState {
public:
    AppState(std::filesystem::path config_dir, Settings settings)
        : config_dir(std::move(config_dir)), settings_(std::move(settings)) {}
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // The directory of the settings file, passed to every save_settings.
    const std::filesystem::path config_dir;

    // Numbers the further platform windows ("window-N", "popup-N"); first number 1.
    std::atomic<std::uint64_t> window_counter{0};
    std::uint64_t next_window_number() { return window_counter.fetch_add(1, std::memory_order_seq_cst) + 1; }

    // The run's one automatic opening of the platform. The local page is rebuilt whenever its
    // window gives its web process back, and reaches it from its first-run form, its home view
    // or its splash; only this process outlives all of those, so it alone can tell the first
    // time from the others. True for the first call of the run, false ever after.
    bool take_automatic_opening() { return !automatic_opening_taken_.exchange(true, std::memory_order_seq_cst); }

    // Downloads in flight: the layer's identity of each (DownloadEvent::id) -> file name shown
    // to the user. Used by the download handler alone, under its own lock, never together with
    // the settings lock.
    std::mutex downloads_mutex;
    std::unordered_map<std::uint64_t, std::string> downloads;

private:
    template <class F>
    friend std::expected<Settings, std::string> change_settings(AppState& state, F&& change);
    friend Settings settings_snapshot(const AppState& state);

    std::atomic<bool> automatic_opening_taken_{false};

    // The settings lock and the in-memory settings it guards: the only truth after start.
    // Changed only through change_settings, read only through settings_snapshot.
    mutable std::mutex settings_mutex_;
    Settings settings_;
};

// A copy of the settings, taken under the settings lock, which is released before returning.
// Any thread; never called from inside a settings change.
Settings settings_snapshot(const AppState& state);

// The active server's text as a validated address: "Aucun serveur n’est encore configuré."
// for the empty text (a text of spaces is not empty here), else whatever
// normalize_server_address answers.
std::expected<url::Url, std::string> active_server_address(std::string_view active);

// The one way to change the settings. Takes the settings lock, calls `change(Settings&)`,
// writes the whole settings with save_settings while still holding the lock, and on success
// returns a copy taken before the lock is released.
//
// `change` returns void, or std::expected<void, std::string> to refuse the operation with a
// French text (for instance "Serveur inconnu sur ce poste."): a refusing change must leave the
// settings untouched, and then nothing is written and its text is returned. When the write
// fails the lock is released, the change stays in memory (the next successful write stores it)
// and the writer's text is returned; callers that ignore write failures just drop it.
//
// Threads: the lock is taken on the main thread (menu actions, closing the main window), in
// the command dispatcher and in async tasks. While it is held no window, web-view or network
// operation runs and no other lock is taken (so there is no lock order), and an async task
// never suspends; `change` must respect that too. Window updates, alerts and the desktop state
// that follow a change are made after this returns, from the copy.
template <class F>
std::expected<Settings, std::string> change_settings(AppState& state, F&& change) {
    std::lock_guard lock(state.settings_mutex_);
    using Result = std::invoke_result_t<F&, Settings&>;
    if constexpr (std::is_void_v<Result>) {
        std::invoke(change, state.settings_);
    } else {
        static_assert(std::is_same_v<std::remove_cvref_t<Result>, std::expected<void, std::string>>,
                      "a settings change returns void or std::expected<void, std::string>");
        auto changed = std::invoke(change, state.settings_);
        if (!changed) return std::unexpected(std::move(changed).error());
    }
    if (auto written = save_settings(state.config_dir, state.settings_); !written) {
        return std::unexpected(std::move(written).error());
    }
    return copy_settings(state.settings_);
}

}  // namespace zano::settings
