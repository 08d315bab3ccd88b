#include "platform/gtk/os_linux.hpp"

#include <gio/gio.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/gtk/main_thread.hpp"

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

// The session bus, connected once (main thread); null without one.
GDBusConnection* session_bus() {
    static GDBusConnection* bus = [] {
        if (!session_bus_known()) return static_cast<GDBusConnection*>(nullptr);
        GError* error = nullptr;
        GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        g_clear_error(&error);
        return connection;
    }();
    return bus;
}

// A service that stops answering holds one notification per window for this long; the next
// one waits for it (the title handler merges what comes meanwhile).
constexpr int kNotificationTimeoutMs = 10'000;

// One notification on its way: asked the service's capabilities, then shown.
struct NotificationRequest {
    std::string app_name;
    std::string icon_name;
    std::string title;
    std::string body;
    std::function<void(const platform::Status&)> done;
};

void finish(NotificationRequest* request, const platform::Status& outcome) {
    auto done = std::move(request->done);
    delete request;
    done(outcome);
}

// The reply of a bus call, or the failure that `request` ends with.
GVariant* reply_of(GObject* source, GAsyncResult* result, NotificationRequest* request) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
        std::string message = error ? error->message : "the notification service did not answer";
        g_clear_error(&error);
        finish(request, std::unexpected(message));
    }
    return reply;
}

void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
    auto* request = static_cast<NotificationRequest*>(data);
    GVariant* reply = reply_of(source, result, request);
    if (!reply) return;
    g_variant_unref(reply);
    finish(request, {});
}

void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    auto* request = static_cast<NotificationRequest*>(data);
    GVariant* reply = reply_of(source, result, request);
    if (!reply) return;
    bool markup = false;
    GVariantIter* capabilities = nullptr;
    g_variant_get(reply, "(as)", &capabilities);
    const gchar* capability = nullptr;
    while (g_variant_iter_next(capabilities, "&s", &capability))
        markup = markup || std::strcmp(capability, "body-markup") == 0;
    g_variant_iter_free(capabilities);
    g_variant_unref(reply);

    const std::string body = notification_body(request->body, markup);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // Lets the notification service find the desktop entry (its name, its settings) and the
    // window of the process.
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(request->icon_name.c_str()));
    g_variant_builder_add(&hints, "{sv}", "sender-pid", g_variant_new_int64(getpid()));
    g_dbus_connection_call(G_DBUS_CONNECTION(source), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify",
                           g_variant_new("(susssasa{sv}i)", request->app_name.c_str(), 0u, request->icon_name.c_str(),
                                         request->title.c_str(), body.c_str(), &actions, &hints, -1),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kNotificationTimeoutMs, nullptr, on_notified,
                           request);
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

std::string notification_body(std::string_view text, bool markup) {
    if (!markup) return std::string(text);
    std::string body;
    body.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': body += "&amp;"; break;
            case '<': body += "&lt;"; break;
            case '>': body += "&gt;"; break;
            default: body += c;
        }
    }
    return body;
}

void show_desktop_notification(const std::string& app_name, const std::string& icon_name, const std::string& title,
                               const std::string& body, std::function<void(const platform::Status&)> done) {
    GDBusConnection* bus = session_bus();
    if (!bus) {
        post_to_main([done = std::move(done)] {
            done(std::unexpected(std::string("no session bus for the notification service")));
        });
        return;
    }
    // Whether the body is read as markup is the service's to say, and a service can be
    // replaced while the program runs: asked before each notification.
    auto* request = new NotificationRequest{app_name, icon_name, title, body, std::move(done)};
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                           G_DBUS_CALL_FLAGS_NONE, kNotificationTimeoutMs, nullptr, on_capabilities, request);
}

void announce_launcher_badge(const std::string& desktop_id, std::optional<std::int64_t> count) {
    // Without a session bus there is nobody to tell.
    GDBusConnection* bus = session_bus();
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
