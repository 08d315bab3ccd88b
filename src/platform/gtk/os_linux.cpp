#include "platform/gtk/os_linux.hpp"

#include <gio/gio.h>
#include <libnotify/notify.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace zano::gtk {

namespace fs = std::filesystem;

const platform::OsInfo& linux_os_info() {
    static const platform::OsInfo info{
        .name = "Linux",
        .id = "linux",
        .open_command = "xdg-open",
        .update_target = "linux",
#if defined(__x86_64__)
        .update_arch = "x86_64",
#elif defined(__aarch64__)
        .update_arch = "aarch64",
#else
#error "unsupported architecture: the update endpoint has no name for it"
#endif
        // A generic Linux desktop has no microphone privacy pane to open.
        .microphone_settings_url = "",
    };
    return info;
}

namespace {

std::optional<fs::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return fs::path(found->pw_dir);
    return std::nullopt;
}

// Whether a session bus can be reached without starting one: an autolaunched bus would
// outlive the application and serve nobody.
bool session_bus_known() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code error;
    return runtime && *runtime && fs::exists(fs::path(runtime) / "bus", error);
}

// Compared by text once normalised, so that "/home/a/" and "/home/a" are one folder.
bool same_folder(const fs::path& a, const fs::path& b) {
    auto text = [](const fs::path& p) {
        std::string s = p.lexically_normal().string();
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        return s;
    };
    return text(a) == text(b);
}

}  // namespace

platform::Result<fs::path> linux_standard_dir(platform::StandardDir dir) {
    using platform::StandardDir;
    if (dir == StandardDir::Temp) return fs::path(g_get_tmp_dir());
    auto home = home_dir();
    if (!home) return std::unexpected(std::string("unable to determine the home directory"));
    switch (dir) {
        case StandardDir::Home:
            return *home;
        case StandardDir::Config:
            // Relative values are invalid by the XDG rules and are ignored.
            if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') return fs::path(config);
            return *home / ".config";
        case StandardDir::Downloads:
            // The user dirs set a disabled folder to the home folder itself, where a download
            // would mix with (and could be mistaken for) the user's own files.
            if (const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); downloads && *downloads) {
                const fs::path folder(downloads);
                if (!same_folder(folder, *home)) return folder;
            }
            return *home / "Downloads";
        case StandardDir::Temp:
            break;
    }
    return fs::path(g_get_tmp_dir());
}

platform::Status spawn_detached_process(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    GPid pid = 0;
    GError* error = nullptr;
    auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDIN_FROM_DEV_NULL);
    if (!g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, &pid, &error)) {
        std::string message = error ? error->message : "unable to start " + program;
        g_clear_error(&error);
        return std::unexpected(message);
    }
    // The main loop reaps the child, so no zombie is left behind.
    g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
    return {};
}

platform::Status show_desktop_notification(const std::string& app_name, const std::string& icon_name,
                                           const std::string& title, const std::string& body) {
    if (!session_bus_known()) return std::unexpected(std::string("no session bus for the notification service"));
    static std::mutex init_mutex;
    {
        std::lock_guard lock(init_mutex);
        if (!notify_is_initted() && !notify_init(app_name.c_str()))
            return std::unexpected(std::string("the notification service is unavailable"));
    }
    NotifyNotification* note = notify_notification_new(title.c_str(), body.c_str(), icon_name.c_str());
    // Lets the notification service find the desktop entry (its name, its settings).
    notify_notification_set_hint(note, "desktop-entry", g_variant_new_string(icon_name.c_str()));
    GError* error = nullptr;
    gboolean shown = notify_notification_show(note, &error);
    g_object_unref(note);
    if (!shown) {
        std::string message = error ? error->message : "the notification was not shown";
        g_clear_error(&error);
        return std::unexpected(message);
    }
    return {};
}

void announce_launcher_badge(const std::string& desktop_id, std::optional<std::int64_t> count) {
    // Looked up once: without a session bus there is nobody to tell.
    static GDBusConnection* bus = [] {
        if (!session_bus_known()) return static_cast<GDBusConnection*>(nullptr);
        GError* error = nullptr;
        GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        g_clear_error(&error);
        return connection;
    }();
    if (!bus) return;
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
    std::string app_uri = "application://" + desktop_id;
    g_dbus_connection_emit_signal(bus, nullptr, "/com/canonical/unity/launcherentry/zano",
                                  "com.canonical.Unity.LauncherEntry", "Update",
                                  g_variant_new("(sa{sv})", app_uri.c_str(), &properties), nullptr);
}

}  // namespace zano::gtk
