// The builder of the GTK backend: its steps of the start-up sequence, the embedded pages'
// scheme, downloads and the WebDriver automation hooks.
#include "platform/gtk/gtk_backend.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/gtk/automation.hpp"
#include "platform/gtk/download_files.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/single_instance.hpp"
#include "platform/gtk/web_process/module_folder.hpp"

namespace zano::gtk {

namespace {

// What a later launch says when the running instance holds its place but does not take the
// launch over.
constexpr const char* kInstanceUnanswered =
    "ZANO Desktop est déjà ouvert mais ne répond pas. Fermez-le, puis relancez-le.";

// ---- the embedded pages ---------------------------------------------------------------------

void answer(WebKitURISchemeRequest* request, guint status, const char* reason, const std::string& content_type,
            std::string body, const std::string& policy) {
    auto* held = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                               [](gpointer data) { delete static_cast<std::string*>(data); }, held);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, status, reason);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    // The header list replaces the content type set above, so it carries it again.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    if (!policy.empty()) soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void serve_local_page(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<GtkApp*>(data);
    // The embedded pages answer only the windows that show them: a page of another origin
    // in a platform window gets nothing of them, image or script.
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    WebWindow* window = view ? app->window_of_view(view) : nullptr;
    if (!window || window->options().page.kind != platform::PageAddress::Kind::Embedded) {
        answer(request, 404, "Not Found", "text/plain; charset=utf-8", "Not Found", {});
        return;
    }
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<platform::ServedFile> file;
    if (auto path = platform::local_page_path(uri ? uri : ""))
        file = platform::serve_embedded_file(app->context(), *path);
    if (!file) {
        answer(request, 404, "Not Found", "text/plain; charset=utf-8", "Not Found", {});
        return;
    }
    answer(request, 200, "OK", file->content_type, std::move(file->body), file->content_security_policy);
}

// ---- downloads ------------------------------------------------------------------------------
//
// WebKit's own choice would replace a file of the same name in the home folder, for any
// download, even one that a frame of another origin starts without a click. So the window's
// handler says where every download goes and which names to try when that one is taken; the
// backend holds the first free one with an empty file. WebKit writes into a private folder
// beside it (download_files.hpp says why), and only a complete file takes the held name.

struct DownloadRoute {
    GtkApp* app;
    std::uint64_t id = 0;  // the download's identity in its events, and the key of its files
    std::string label;     // the window whose page downloads; empty when it is none of ours
    std::string url;
    std::filesystem::path destination;  // where the handler said it goes
    bool has_files = false;             // the app holds its private folder (and held name)
    WebWindow::DownloadStart start;     // how the page started it
    bool refused = false;
    bool failed = false;
};

std::function<bool(platform::DownloadEvent&)>* download_handler(DownloadRoute& route) {
    if (route.label.empty()) return nullptr;
    auto* window = route.app->window(route.label);
    if (!window || !window->options().handlers.on_download) return nullptr;
    return &window->options().handlers.on_download;
}

// The private folder goes with what is left in it; a failed download leaves no file under its
// name, not even the empty one that held it.
void end_files(DownloadRoute& route) {
    if (!route.has_files) return;
    if (StagingFolder* files = route.app->download_files(route.id); files && route.failed) files->release_held_name();
    route.app->remove_staging_folder(route.id);
    route.has_files = false;
}

// The download cannot go anywhere safe: it ends as failed rather than at WebKit's choice.
gboolean fail_download(WebKitDownload* download, DownloadRoute& route) {
    route.failed = true;
    end_files(route);
    webkit_download_cancel(download);
    return TRUE;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
    auto& route = *static_cast<DownloadRoute*>(data);
    // Only a window of ours that handles downloads says where one goes.
    auto* handler = download_handler(route);
    if (!handler) return fail_download(download, route);
    platform::DownloadEvent event;
    event.kind = platform::DownloadEvent::Kind::Requested;
    event.id = route.id;
    event.url = route.url;
    event.suggested_name = suggested_name ? suggested_name : "";
    event.main_frame_navigation = route.start.main_frame_navigation;
    event.gesture = route.start.gesture;
    if (!(*handler)(event)) {
        route.refused = true;
        webkit_download_cancel(download);
        return TRUE;
    }
    const std::filesystem::path& destination = event.destination;
    // What the handler did not hold is never removed here; the final move replaces nothing.
    std::optional<HeldName> held = route.app->take_held_file(destination);
    if (event.held && !held) return fail_download(download, route);
    if (!destination.is_absolute() || !destination.has_filename()) return fail_download(download, route);
    route.destination = destination;

    auto staging = StagingFolder::create(destination, std::move(held));
    if (!staging) return fail_download(download, route);
    StagingFolder* files = route.app->hold_download_files(route.id, std::move(*staging));
    route.has_files = true;
    gchar* uri = g_filename_to_uri(files->file().c_str(), nullptr, nullptr);
    if (!uri) return fail_download(download, route);
    // The folder is new and WebKit's alone: nothing there to replace.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

void on_download_failed(WebKitDownload*, GError*, gpointer data) { static_cast<DownloadRoute*>(data)->failed = true; }

// WebKit reports a download as finished when the server closes the connection early, with
// only part of the body: what the server announced and did not send makes it a failure. A
// compressed body is left alone, as its announced length is not that of the file.
bool arrived_short(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    if (!response) return false;
    const guint64 announced = webkit_uri_response_get_content_length(response);
    if (announced == 0) return false;
    if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
        const char* encoding = soup_message_headers_get_one(headers, "Content-Encoding");
        if (encoding && g_ascii_strcasecmp(encoding, "identity") != 0) return false;
    }
    return webkit_download_get_received_data_length(download) < announced;
}

// WebKit reports "finished" after "failed" too: the one end event is sent from here.
void on_download_finished(WebKitDownload* download, gpointer data) {
    auto& route = *static_cast<DownloadRoute*>(data);
    if (route.refused) return;
    if (!route.failed && arrived_short(download)) route.failed = true;
    if (!route.failed) {
        StagingFolder* files = route.has_files ? route.app->download_files(route.id) : nullptr;
        if (!files || !files->move_into_place()) route.failed = true;
    }
    end_files(route);
    auto* handler = download_handler(route);
    if (!handler) return;
    platform::DownloadEvent event;
    event.kind = route.failed ? platform::DownloadEvent::Kind::Failed : platform::DownloadEvent::Kind::Finished;
    event.id = route.id;
    event.url = route.url;
    event.success = !route.failed;
    if (!route.failed) event.destination = route.destination;
    (*handler)(event);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* app = static_cast<GtkApp*>(data);
    WebKitWebView* view = webkit_download_get_web_view(download);
    WebWindow* window = view ? app->window_of_view(view) : nullptr;
    WebKitURIRequest* request = webkit_download_get_request(download);
    auto* route = new DownloadRoute;
    route->app = app;
    route->id = app->next_download_id();
    if (request) route->url = webkit_uri_request_get_uri(request);
    if (window) {
        route->label = window->label();
        route->start = window->download_start(route->url);
    }
    g_object_set_data_full(G_OBJECT(download), "zano-route", route,
                           [](gpointer p) { delete static_cast<DownloadRoute*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), route);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), route);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), route);
}

// Every window, dialogs included, carries the application icon of the configuration unless it
// sets its own. A context without an icon leaves GTK's default: no reason to stop the start.
void set_default_window_icon(const platform::AppContext& context) {
    if (GdkPixbuf* icon = app_icon(context)) {
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }
}

// Waits until the user closes the message. Nothing when there is no display to show it on.
void tell_in_a_dialog(const platform::AppContext& context, const char* text) {
    int argc = 0;
    char** argv = nullptr;
    if (!gtk_init_check(&argc, &argv)) return;
    // The same names as the application's windows, so the desktop ties the message to its entry.
    g_set_prgname(context.package.package_name.c_str());
    gdk_set_program_class(context.package.package_name.c_str());
    g_set_application_name(context.package.name.c_str());
    set_default_window_icon(context);
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s", text);
    // French like the message, whatever the language of the session.
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Fermer", GTK_RESPONSE_CLOSE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
    gtk_window_set_title(GTK_WINDOW(dialog), context.package.name.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    (void)gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
}

// ---- automation -----------------------------------------------------------------------------

WebKitWebView* on_create_automation_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<GtkApp*>(data)->automation_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* app = static_cast<GtkApp*>(data);
    const auto& version = app->context().package.version;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, app->context().package.package_name.c_str());
    webkit_application_info_set_version(info, static_cast<guint64>(version.major), static_cast<guint64>(version.minor),
                                        static_cast<guint64>(version.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_automation_view), app);
}

// ---- the builder ----------------------------------------------------------------------------

class GtkBuilder final : public platform::Builder {
public:
    GtkBuilder(int argc, char** argv, PageLoadObserver observer) : observer_(std::move(observer)) {
        for (int i = 0; i < argc; ++i) argv_.emplace_back(argv[i]);
    }

protected:
    platform::Result<Created> create_app(std::shared_ptr<const platform::AppContext> context) override;

    void install_menu(platform::App&, platform::Menu menu) override {
        app_->set_menu(std::move(menu));
        app_->install_menu_in_open_windows();
    }

    int run_loop(platform::App&) override {
        gtk_main();
        // Downloads still under way end with the program: nothing of theirs stays behind.
        app_->remove_download_files();
        std::fflush(nullptr);
        return app_->exit_code();
    }

    int exit_status(platform::App&) override { return app_->exit_code(); }

private:
    std::vector<std::string> argv_;
    PageLoadObserver observer_;
    GtkApp* app_ = nullptr;
};

platform::Result<platform::Builder::Created> GtkBuilder::create_app(std::shared_ptr<const platform::AppContext> context) {
    if (!context) return std::unexpected(std::string("no application context"));
    mark_main_thread();

    // A second launch hands over before anything is shown.
    // Later launches may arrive before the application exists; they wait in the main loop.
    auto app_slot = std::make_shared<std::atomic<GtkApp*>>(nullptr);
    if (has_facility(platform::Facility::SingleInstance)) {
        SecondLaunch launch{argv_, {}};
        if (char* cwd = getcwd(nullptr, 0)) {
            launch.cwd = cwd;
            std::free(cwd);
        }
        auto handler = second_instance_handler();
        auto role = InstanceLock::claim(context->identifier, launch, [app_slot, handler](SecondLaunch later) {
            if (!handler) return;
            post_to_main([app_slot, handler, later = std::move(later)]() mutable {
                if (GtkApp* app = app_slot->load()) handler(*app, std::move(later.args), std::move(later.cwd));
            });
        });
        if (!role) return std::unexpected("single instance: " + role.error());
        if (*role == InstanceLock::Role::HandedOver) return HandedOver{0};
        if (*role == InstanceLock::Role::Unanswered) {
            // Not a failure of this program's build: another instance holds the place and
            // does not answer. Say so and end, so that a launcher sees a failed start.
            std::fprintf(stderr, "%s\n", kInstanceUnanswered);
            std::fflush(stderr);
            // Started from the desktop's menu, nobody reads standard error: where there is a
            // display, the user is told in a window too.
            tell_in_a_dialog(*context, kInstanceUnanswered);
            return HandedOver{1};
        }
    }

    int argc = 0;
    char** argv = nullptr;
    if (!gtk_init_check(&argc, &argv)) return std::unexpected(std::string("failed to initialize GTK: no display"));
    // Both halves of WM_CLASS are the package name, which the desktop entry names as its
    // StartupWMClass: that is how a desktop ties the windows to the entry and its icon.
    g_set_prgname(context->package.package_name.c_str());
    gdk_set_program_class(context->package.package_name.c_str());
    g_set_application_name(context->package.name.c_str());
    set_default_window_icon(*context);

    AppParts parts;
    parts.context = context;
    parts.command_handler = command_handler();
    parts.menu_handler = menu_event_handler();
    parts.argv = argv_;
    const char* inspector_server = std::getenv("WEBKIT_INSPECTOR_SERVER");
    parts.automated = started_by_webdriver(argv_, inspector_server ? std::optional<std::string_view>(inspector_server)
                                                                   : std::nullopt);
    parts.page_loads = observer_;

    WebKitWebContext* web_context = webkit_web_context_new();
    // Before any web process starts. Only the tests' build names a folder: its module tells the
    // views their process.
    if (auto folder = web_process_module_folder())
        webkit_web_context_set_web_extensions_directory(web_context, folder->c_str());
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, platform::kLocalScheme);
    if (parts.automated) webkit_web_context_set_automation_allowed(web_context, TRUE);

    // Lives until the process ends: tasks and posted work may still reach it.
    app_ = new GtkApp(std::move(parts), web_context);
    app_slot->store(app_);
    webkit_web_context_register_uri_scheme(web_context, platform::kLocalScheme, serve_local_page, app_, nullptr);
    g_signal_connect(web_context, "download-started", G_CALLBACK(on_download_started), app_);
    if (app_->parts().automated)
        g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), app_);
    return app_;
}

}  // namespace

std::unique_ptr<platform::Builder> make_builder(int argc, char** argv, PageLoadObserver observer) {
    return std::make_unique<GtkBuilder>(argc, argv, std::move(observer));
}

}  // namespace zano::gtk
