#include "platform/gtk/gtk_app.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "platform/gtk/download_files.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/os_linux.hpp"
#include "platform/gtk/task_pool.hpp"
#include "platform/updater/system_updater.hpp"

namespace zano::gtk {

namespace {

// Workers kept for the life of the process; the pool adds one whenever all are busy, up to
// the ceiling. Tasks block for at most their time-out (a probe, a transfer, a question to the
// main thread), and a user starts them one action at a time: 32 leaves a ready task a worker
// while many probes of unreachable servers wait, and bounds what a flood can cost.
constexpr std::size_t kResidentTaskWorkers = 4;
constexpr std::size_t kMaxTaskWorkers = 32;
// How long a prepared web process waits for the first window of its site before it is given
// back: the local page checks the server first, and a user may look at the page a while.
constexpr guint kPreparedProcessLifetimeSeconds = 60;
// The side of the off-screen square in which a prepared view is drawn.
constexpr int kPreparedViewSize = 64;
// The shortest time between two launcher badges: a few a second follow a count as fast as
// anyone reads it, where a page's title flood would otherwise send thousands.
constexpr std::chrono::milliseconds kBadgeInterval{250};

// `text` for a double-quoted HTML attribute.
std::string html_attribute(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> name_to_look_up(const url::Url& site) {
    if (!site.host || site.host->empty()) return std::nullopt;
    // The parser has already turned every form of an IP address into its dotted or bracketed
    // text ("0x7f.1" is "127.0.0.1"): what is left as a name is one.
    const std::string& host = *site.host;
    if (host.starts_with('[') || g_hostname_is_ip_address(host.c_str())) return std::nullopt;
    return host;
}

std::string page_address(const platform::PageAddress& page) {
    if (page.kind == platform::PageAddress::Kind::External) return page.value;
    std::string path = page.value;
    if (!path.starts_with('/')) path.insert(path.begin(), '/');
    return std::string(platform::kLocalOrigin) + path;
}

namespace {

std::filesystem::path running_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

}  // namespace

GtkApp::GtkApp(AppParts parts, WebKitWebContext* web_context)
    : parts_(std::move(parts)), web_context_(web_context), pool_(new TaskPool(kResidentTaskWorkers, kMaxTaskWorkers)),
      executable_(running_executable()), badge_pacer_(kBadgeInterval) {
    platform::updater::SystemUpdaterSettings settings;
    settings.running_version = parts_.context->package.version.to_string();
    settings.target = linux_os_info().update_target;
    settings.arch = linux_os_info().update_arch;
    settings.user_agent = "ZANO-Desktop/" + std::string(parts_.context->package.version.to_string());
    if (!executable_.empty()) settings.app_dir = platform::updater::app_dir_of(executable_);
    updater_ = std::make_unique<platform::updater::SystemUpdater>(std::move(settings));
}

const platform::OsInfo& GtkApp::os_impl() const { return linux_os_info(); }

// ---- windows ------------------------------------------------------------------------------

WebWindow* GtkApp::window(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

WebWindow* GtkApp::window_of_view(WebKitWebView* view) {
    for (auto& [label, window] : windows_)
        if (window->view() == view) return window.get();
    return nullptr;
}

void GtkApp::compile_fence(const std::string& label, const std::string& rules) {
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, rules.c_str(), static_cast<gssize>(rules.size()));
    std::string identifier = std::string("fence-") + digest;
    g_free(digest);
    if (auto it = filters_.find(identifier); it != filters_.end()) {
        if (auto* w = window(label)) w->fence_ready(it->second);
        return;
    }
    auto& waiting = fence_waiters_[identifier];
    waiting.push_back(label);
    if (waiting.size() > 1) return;  // already being compiled

    if (!filter_store_) {
        gchar* directory = g_build_filename(g_get_user_cache_dir(), parts_.context->package.package_name.c_str(),
                                            "content-rules", nullptr);
        filter_store_ = webkit_user_content_filter_store_new(directory);
        g_free(directory);
    }
    struct Compiling {
        GtkApp* app;
        std::string identifier;
    };
    GBytes* source = g_bytes_new(rules.data(), rules.size());
    webkit_user_content_filter_store_save(
        filter_store_, identifier.c_str(), source, nullptr,
        [](GObject* store, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Compiling> compiling(static_cast<Compiling*>(data));
            GtkApp& app = *compiling->app;
            WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
                WEBKIT_USER_CONTENT_FILTER_STORE(store), result, nullptr);
            if (filter) app.filters_[compiling->identifier] = filter;
            auto waiting = std::move(app.fence_waiters_[compiling->identifier]);
            app.fence_waiters_.erase(compiling->identifier);
            for (const auto& label : waiting)
                if (auto* w = app.window(label)) w->fence_ready(filter);
        },
        new Compiling{this, identifier});
    g_bytes_unref(source);
}

void GtkApp::forget_window(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // The window is deleted once GTK has finished destroying its widgets.
    auto* leaving = it->second.release();
    windows_.erase(it);
    creation_order_.erase(std::remove(creation_order_.begin(), creation_order_.end(), label), creation_order_.end());
    post_to_main([leaving] { delete leaving; });
    if (windows_.empty()) gtk_main_quit();
}

void GtkApp::install_menu_in(WebWindow& window) {
    if (menu_ && !menu_->submenus.empty()) window.install_menu(*menu_);
}

void GtkApp::install_menu_in_open_windows() {
    for (auto& [label, window] : windows_) install_menu_in(*window);
}

WebKitWebView* GtkApp::process_peer(const std::string& site) {
    for (const auto& [label, window] : windows_)
        if (window->options().process_site == site && window->has_web_process()) return window->view();
    auto prepared = prepared_.find(site);
    return prepared == prepared_.end() ? nullptr : prepared->second.view;
}

void GtkApp::drop_prepared(const std::string& site) {
    auto it = prepared_.find(site);
    if (it == prepared_.end()) return;
    PreparedProcess prepared = it->second;
    prepared_.erase(it);
    if (prepared.expiry) g_source_remove(prepared.expiry);
    // The process lives on as long as a window's page uses it.
    gtk_widget_destroy(prepared.holder);
    g_object_unref(prepared.view);
}

void GtkApp::prepare_web_process_impl(const std::string& site) {
    if (site.empty() || process_peer(site)) return;
    auto address = url::parse_url(site);
    if (!address || !address->host || address->host->empty()) return;
    if (auto name = name_to_look_up(*address)) webkit_web_context_prefetch_dns(web_context_, name->c_str());

    // A view of its own (no window, never shown) makes WebKit start a web process now; the
    // first window of the site is created related to it and so joins that process.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                              "is-controlled-by-automation", parts_.automated ? TRUE : FALSE, nullptr));
    g_object_ref_sink(view);
    // Drawn off screen, never shown: the process sets up its drawing (graphics driver
    // included) now rather than when the first window of the site shows its page.
    GtkWidget* holder = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(holder), kPreparedViewSize, kPreparedViewSize);
    gtk_container_add(GTK_CONTAINER(holder), GTK_WIDGET(view));
    gtk_widget_show_all(holder);
    // Its document has no origin and one element, which asks the network process for a
    // connection to the site (name look-up, TCP, TLS): no request is sent.
    std::string html = "<!doctype html><link rel=\"preconnect\" href=\"" + html_attribute(site) + "\">";
    webkit_web_view_load_html(view, html.c_str(), "about:blank");

    struct Expiry {
        GtkApp* app;
        std::string site;
    };
    guint expiry = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, kPreparedProcessLifetimeSeconds,
        [](gpointer data) -> gboolean {
            auto* e = static_cast<Expiry*>(data);
            e->app->prepared_[e->site].expiry = 0;  // this source ends with the call
            e->app->drop_prepared(e->site);
            return G_SOURCE_REMOVE;
        },
        new Expiry{this, site}, [](gpointer data) { delete static_cast<Expiry*>(data); });
    prepared_[site] = {view, holder, expiry};
}

platform::Status GtkApp::build_window_impl(platform::WindowOptions options) {
    std::string address = page_address(options.page);
    bool visible = options.visible;
    bool focused = options.focused;
    std::optional<double> zoom = options.zoom;
    std::string label = options.label;
    std::string site = options.process_site;
    WebKitWebView* related = site.empty() ? nullptr : process_peer(site);

    auto created = std::make_unique<WebWindow>(*this, std::move(options), related);
    WebWindow& window = *created;
    windows_.emplace(label, std::move(created));
    creation_order_.push_back(label);
    // A prepared process now belongs to the window's page.
    if (!site.empty()) drop_prepared(site);

    if (zoom) webkit_web_view_set_zoom_level(window.view(), *zoom);
    if (const auto& fence = window.fence()) compile_fence(label, fence_rules(*fence));
    window.load(address);
    install_menu_in(window);
    gtk_widget_show_all(gtk_bin_get_child(GTK_BIN(window.window())));
    if (visible) {
        if (focused)
            gtk_window_present(window.window());
        else
            gtk_widget_show(GTK_WIDGET(window.window()));
    }
    return {};
}

std::vector<std::string> GtkApp::window_labels_impl() {
    std::vector<std::string> labels;
    for (const auto& entry : windows_) labels.push_back(entry.first);
    return labels;
}

void GtkApp::set_window_event_handler_impl(const std::string& label,
                                           std::function<void(platform::WindowEvent&)> handler) {
    window(label)->options().on_window_event = std::move(handler);
}

// The window hooks below run on the main thread for an open window: the interface has
// answered for any other label.

platform::Status GtkApp::show_window_impl(const std::string& label) {
    gtk_widget_show(GTK_WIDGET(window(label)->window()));
    return {};
}

platform::Status GtkApp::unminimize_window_impl(const std::string& label) {
    gtk_window_deiconify(window(label)->window());
    return {};
}

platform::Status GtkApp::focus_window_impl(const std::string& label) {
    gtk_window_present(window(label)->window());
    return {};
}

platform::Status GtkApp::hide_window_impl(const std::string& label) {
    gtk_widget_hide(GTK_WIDGET(window(label)->window()));
    return {};
}

platform::Status GtkApp::close_window_impl(const std::string& label) {
    gtk_widget_destroy(GTK_WIDGET(window(label)->window()));
    return {};
}

platform::Result<bool> GtkApp::is_window_focused_impl(const std::string& label) {
    return gtk_window_is_active(window(label)->window()) != FALSE;
}

platform::Result<bool> GtkApp::is_window_visible_impl(const std::string& label) {
    return gtk_widget_get_visible(GTK_WIDGET(window(label)->window())) != FALSE;
}

platform::Result<bool> GtkApp::is_window_maximized_impl(const std::string& label) {
    return gtk_window_is_maximized(window(label)->window()) != FALSE;
}

platform::Result<platform::PhysicalSize> GtkApp::window_inner_size_impl(const std::string& label) {
    GtkWindow* w = window(label)->window();
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    return platform::PhysicalSize{static_cast<std::uint32_t>(std::max(0, width * scale)),
                                  static_cast<std::uint32_t>(std::max(0, height * scale))};
}

platform::Result<double> GtkApp::window_scale_factor_impl(const std::string& label) {
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window(label)->window())));
}

platform::Status GtkApp::set_window_title_impl(const std::string& label, const std::string& title) {
    gtk_window_set_title(window(label)->window(), title.c_str());
    return {};
}

platform::Status GtkApp::set_badge_count_impl(std::optional<std::int64_t> count) {
    const BadgeDecision decision = badge_pacer_.change(count, std::chrono::steady_clock::now());
    if (const auto* now = std::get_if<SendBadgeNow>(&decision)) {
        announce_badge(now->badge);
    } else if (const auto* later = std::get_if<SendBadgeLater>(&decision)) {
        // Rounded up: a timer that runs out early would find the interval not over.
        const auto delay = std::chrono::ceil<std::chrono::milliseconds>(later->after);
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
            [](gpointer data) -> gboolean {
                auto* app = static_cast<GtkApp*>(data);
                if (auto badge = app->badge_pacer_.due(std::chrono::steady_clock::now())) app->announce_badge(*badge);
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }
    return {};
}

void GtkApp::announce_badge(Badge badge) {
    announce_launcher_badge(parts_.context->package.package_name + ".desktop", badge);
}

platform::Status GtkApp::request_user_attention_impl(const std::string& label,
                                                     std::optional<platform::AttentionKind> kind) {
    gtk_window_set_urgency_hint(window(label)->window(), kind.has_value());
    return {};
}

// ---- web views ----------------------------------------------------------------------------

platform::Status GtkApp::eval_in_webview_impl(const std::string& label, const std::string& script) {
    window(label)->evaluate(script);
    return {};
}

platform::Result<std::string> GtkApp::webview_url_impl(const std::string& label) {
    const char* uri = webkit_web_view_get_uri(window(label)->view());
    return std::string(uri ? uri : "");
}

platform::Status GtkApp::navigate_webview_impl(const std::string& label, const std::string& url) {
    window(label)->load(url);
    return {};
}

platform::Status GtkApp::set_webview_zoom_impl(const std::string& label, double zoom) {
    webkit_web_view_set_zoom_level(window(label)->view(), zoom);
    return {};
}

platform::Status GtkApp::print_webview_impl(const std::string& label) {
    // The print dialog runs a loop of its own until the user closes it; it is opened from the
    // main loop afterwards, so that the caller (a menu item's handler) does not wait for it.
    post_to_main([this, label] {
        auto* w = window(label);
        if (!w) return;
        WebKitPrintOperation* operation = webkit_print_operation_new(w->view());
        webkit_print_operation_run_dialog(operation, w->window());
        g_object_unref(operation);
    });
    return {};
}

// ---- tasks and threads ----------------------------------------------------------------------

void GtkApp::spawn_task_impl(std::function<void()> task) { pool_->spawn(std::move(task)); }

platform::Status GtkApp::spawn_thread_impl(std::string name, std::size_t stack_size, std::function<void()> body) {
    struct Start {
        std::string name;
        std::function<void()> body;
    };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stack_size > 0) {
        long page = sysconf(_SC_PAGESIZE);
        std::size_t size = std::max<std::size_t>(stack_size, PTHREAD_STACK_MIN);
        if (page > 0) size = (size + page - 1) / page * page;
        pthread_attr_setstacksize(&attributes, size);
    }
    auto* start = new Start{std::move(name), std::move(body)};
    pthread_t thread;
    int error = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            std::unique_ptr<Start> start(static_cast<Start*>(data));
            if (!start->name.empty()) pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
            start->body();
            return nullptr;
        },
        start);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        delete start;
        return std::unexpected(std::string(std::strerror(error)));
    }
    return {};
}

void GtkApp::sleep_for_impl(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

bool GtkApp::on_main_thread_impl() const { return on_main_thread(); }

void GtkApp::post_impl(std::function<void()> work) { post_to_main(std::move(work)); }

// ---- the operating system -------------------------------------------------------------------

void GtkApp::post_notification_impl(const std::string& title, const std::string& body,
                                    std::function<void(const platform::Status&)> done) {
    // The icon and the desktop entry are both named after the package ("zano-desktop").
    // Every notification goes to the bus from the main loop, one call after the other.
    post_to_main([this, title, body, done = std::move(done)]() mutable {
        show_desktop_notification(parts_.context->package.name, parts_.context->package.package_name, title, body,
                                  std::move(done));
    });
}

platform::Result<std::filesystem::path> GtkApp::standard_dir_impl(platform::StandardDir dir) {
    return linux_standard_dir(dir);
}

platform::Result<std::filesystem::path> GtkApp::hold_free_file_impl(
    const std::filesystem::path& first, const std::function<std::filesystem::path(unsigned)>& alternative) {
    auto held = reserve_free_name(first, alternative);
    if (!held) return std::unexpected(held.error());
    std::lock_guard lock(held_files_mutex_);
    std::filesystem::path path = held->path;
    held_files_.insert_or_assign(path, std::move(*held));
    return path;
}

std::optional<HeldName> GtkApp::take_held_file(const std::filesystem::path& path) {
    std::lock_guard lock(held_files_mutex_);
    auto held = held_files_.extract(path);
    if (held.empty()) return std::nullopt;
    return std::move(held.mapped());
}

std::optional<std::string> GtkApp::env_var_impl(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

platform::Status GtkApp::run_process_impl(const std::string& program, const std::vector<std::string>& args) {
    return spawn_detached_process(program, args);
}

StagingFolder* GtkApp::hold_download_files(std::uint64_t id, StagingFolder files) {
    return &downloads_under_way_.insert_or_assign(id, std::move(files)).first->second;
}

StagingFolder* GtkApp::download_files(std::uint64_t id) {
    auto found = downloads_under_way_.find(id);
    return found == downloads_under_way_.end() ? nullptr : &found->second;
}

void GtkApp::remove_staging_folder(std::uint64_t id) {
    if (auto found = downloads_under_way_.find(id); found != downloads_under_way_.end()) {
        found->second.remove();
        downloads_under_way_.erase(found);
    }
}

void GtkApp::remove_download_files() {
    for (auto& [id, files] : downloads_under_way_) {
        files.remove();
        files.release_held_name();
    }
    downloads_under_way_.clear();
}

void exec_program(const std::filesystem::path& executable, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The single-instance lock and socket are close-on-exec: the exec releases the slot and
    // the new image claims it afresh (a later launch in between waits for it to listen).
    execv(executable.c_str(), argv.data());
    std::fprintf(stderr, "unable to restart: %s\n", std::strerror(errno));
    std::abort();
}

void GtkApp::restart_app_impl() {
    // The new image knows nothing of the downloads under way: their folders go now, from the
    // main loop, which alone adds and removes them.
    remove_download_files();
    parts_.replace_process(executable_.empty() ? std::filesystem::path("/proc/self/exe") : executable_, parts_.argv);
}

void GtkApp::quit_impl() { gtk_main_quit(); }

// ---- automation -------------------------------------------------------------------------------

WebKitWebView* GtkApp::automation_view() {
    if (!first_view_handed_) {
        first_view_handed_ = true;
        if (!creation_order_.empty())
            if (auto* first = window(creation_order_.front())) return first->view();
    }
    platform::WindowOptions options;
    options.label = "automation-" + std::to_string(++automation_windows_);
    options.page = platform::PageAddress::external("about:blank");
    options.title = parts_.context->package.name;
    if (!build_window(std::move(options))) return nullptr;
    return window("automation-" + std::to_string(automation_windows_))->view();
}

}  // namespace zano::gtk
