// The application handle of the GTK backend and its windows. Everything GTK or WebKit is
// touched on the main thread only; the App methods keep the threading rule that the
// interface gives each of them (awaited, posted or on the caller's thread).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/badge_pacer.hpp"
#include "platform/gtk/download_files.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/navigation_policy.hpp"
#include "platform/gtk/user_activation.hpp"
#include "platform/platform.hpp"
#include "url/url.hpp"

namespace zano::gtk {

class TaskPool;
class GtkApp;

// Replaces this process with `executable` run with `argv`; returns only when it could not.
void exec_program(const std::filesystem::path& executable, const std::vector<std::string>& argv);

// What the builder hands to the application.
struct AppParts {
    std::shared_ptr<const platform::AppContext> context;
    platform::CommandHandler command_handler;
    platform::MenuEventHandler menu_handler;
    std::vector<std::string> argv;
    // Started by WebKitWebDriver: web views are created for the automation session.
    bool automated = false;
    // Told of the windows' page loads; empty in the application.
    PageLoadObserver page_loads;
    // The last step of restart_app, on the main thread once the program has cleaned up after
    // itself: the new image in place of this one. A test puts a recorder in its place.
    std::function<void(const std::filesystem::path& executable, const std::vector<std::string>& argv)> replace_process =
        exec_program;
};

// The application's icon (a new reference), or nullptr when the context has none.
GdkPixbuf* app_icon(const platform::AppContext& context);

// The text that a standard menu item shows in the menu bar, in the user's language (mnemonic
// underscores included).
std::string standard_menu_label(platform::StandardMenuItem kind, const std::string& app_name);

// The address that a window's page is loaded from.
std::string page_address(const platform::PageAddress& page);

// The host name of a site (an origin, "https://host[:port]") to look up ahead of its first
// window, or nullopt when the site names no host or its host is an IP address.
std::optional<std::string> name_to_look_up(const url::Url& site);

// One window with its web view. Main thread only.
class WebWindow {
public:
    // `related` is a view whose web process the new view joins; null for a process of its own.
    WebWindow(GtkApp& app, platform::WindowOptions options, WebKitWebView* related);
    ~WebWindow();
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    const std::string& label() const { return options_.label; }
    GtkWindow* window() const { return window_; }
    WebKitWebView* view() const { return view_; }
    platform::WindowOptions& options() { return options_; }
    bool is_fullscreen() const { return fullscreen_; }
    // Whether the view has a web process that a new view may join.
    bool has_web_process() const { return !process_released_; }

    void install_menu(const platform::Menu& menu);
    // Input of the user's that went elsewhere than the page ends the activation kept there.
    void end_activation();
    // Evaluates a script in the page, or holds it until the page is there: before the first
    // page, and while the web process is given back (see WindowOptions::release_process_when_hidden).
    void evaluate(const std::string& script);
    // A page call of the current page has been answered.
    void page_call_answered(std::uint64_t page_load);

    // Loads `uri` in the main frame, once the window's fence is in place. An address off the
    // fence's home is put to the navigation handler instead: loading it would already open a
    // connection there.
    void load(const std::string& uri);
    // The fence's compiled rule list (null when it could not be compiled: the window then
    // loads nothing rather than an unfenced page).
    void fence_ready(WebKitUserContentFilter* filter);
    const std::optional<NavigationFence>& fence() const { return fence_; }
    // How the download of `uri` that the page has just started came about: whether it is the
    // answer of the main frame's latest navigation, and the gesture of the navigation that
    // asked for it (none when no gesture led to it).
    struct DownloadStart {
        bool main_frame_navigation = false;
        platform::UserGesture gesture;
    };
    DownloadStart download_start(const std::string& uri);

private:
    friend struct WindowSignals;

    GtkApp& app_;
    platform::WindowOptions options_;
    GtkWindow* window_ = nullptr;
    GtkWidget* box_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    GtkAccelGroup* accelerators_ = nullptr;

    // What the navigation decisions need (see navigation_policy.hpp).
    std::optional<NavigationFence> fence_;
    bool fence_in_place_ = false;
    std::optional<std::string> waiting_load_;
    // The user's last activation in the page, and the gestures of navigations, by address:
    // for those left to the fence and for those that turn into downloads.
    KeptActivation activation_;
    bool reports_activations_ = false;  // the page's activation script reports to this window
    std::vector<std::pair<std::string, platform::UserGesture>> fenced_gestures_;
    // The address of the main frame's latest answer, until a download of it starts.
    std::string main_frame_response_;
    bool loading_ = false;
    bool srcdoc_refused_ = false;
    std::string started_uri_;
    std::string redirect_uri_;
    void end_load() {
        loading_ = false;
        started_uri_.clear();
        redirect_uri_.clear();
    }

    int last_width_ = -1, last_height_ = -1, last_x_ = 0, last_y_ = 0;
    bool fullscreen_ = false;
    bool first_load_reported_ = false;

    // Giving the web process back while hidden, and loading the page again when shown.
    void start_release_timer();
    void stop_release_timer();
    void release_process();
    void load_again();
    void run_held_scripts();
    guint release_timer_ = 0;
    bool process_released_ = false;
    std::string released_uri_;
    // Counts the loads made by load_again(): an answer to a page call of an earlier page
    // does not release the held scripts.
    std::uint64_t page_load_ = 0;
    // Scripts asked for before the first page is there, or while the process is given back,
    // would run in a document about to be replaced: they wait for the page's first answer or
    // the end of its load.
    bool holding_scripts_ = true;
    bool page_call_made_ = false;    // the page has made a call since it was loaded (again)
    std::vector<std::string> held_scripts_;
};

class GtkApp final : public platform::App {
public:
    GtkApp(AppParts parts, WebKitWebContext* web_context);

    // ---- the backend's own side, main thread -------------------------------------------
    const AppParts& parts() const { return parts_; }
    WebKitWebContext* web_context() const { return web_context_; }
    void set_menu(platform::Menu menu) { menu_ = std::move(menu); }
    void install_menu_in_open_windows();
    const std::optional<platform::Menu>& menu() const { return menu_; }
    WebWindow* window(const std::string& label);
    // The standard item Hide: there is no dock to hide into, so every window is iconified.
    void iconify_all_windows();
    // The user chose an item of the menu: that input went to the application, not to a page,
    // so no page keeps an activation from before for what the item runs in it.
    void end_page_activations();
    WebWindow* window_of_view(WebKitWebView* view);
    // Compiles `rules` (or takes them from the compiled ones) and hands them to the window
    // `label` once ready.
    void compile_fence(const std::string& label, const std::string& rules);
    // The window GTK destroyed: forgets it, and ends the loop when it was the last one.
    void forget_window(const std::string& label);
    // The web view that an automation session asks for: the first window built, once, then
    // a new blank window for each further request.
    WebKitWebView* automation_view();
    // A new identity for a download: each of the run has its own.
    std::uint64_t next_download_id() { return ++download_count_; }
    // The empty file that hold_free_file made at `path`, handed over; none when it made none
    // there.
    std::optional<HeldName> take_held_file(const std::filesystem::path& path);
    // The private folder of download `id` under way, with the empty file that holds its name.
    // The folder is removed when its download ends; when the program ends (quit, restart)
    // before, the folder and the empty file are removed then.
    StagingFolder* hold_download_files(std::uint64_t id, StagingFolder files);
    StagingFolder* download_files(std::uint64_t id);
    void remove_staging_folder(std::uint64_t id);
    void remove_download_files();

protected:
    const platform::AppContext& context_impl() const override { return *parts_.context; }
    const platform::OsInfo& os_impl() const override;
    bool on_main_thread_impl() const override;
    void post_impl(std::function<void()> work) override;

    bool has_window_impl(const std::string& label) override { return window(label) != nullptr; }
    std::vector<std::string> window_labels_impl() override;
    platform::Status build_window_impl(platform::WindowOptions options) override;
    void set_window_event_handler_impl(const std::string& label,
                                       std::function<void(platform::WindowEvent&)> handler) override;
    platform::Status show_window_impl(const std::string& label) override;
    platform::Status unminimize_window_impl(const std::string& label) override;
    platform::Status focus_window_impl(const std::string& label) override;
    platform::Status hide_window_impl(const std::string& label) override;
    platform::Status close_window_impl(const std::string& label) override;
    platform::Result<bool> is_window_focused_impl(const std::string& label) override;
    platform::Result<bool> is_window_visible_impl(const std::string& label) override;
    platform::Result<bool> is_window_maximized_impl(const std::string& label) override;
    platform::Result<platform::PhysicalSize> window_inner_size_impl(const std::string& label) override;
    platform::Result<double> window_scale_factor_impl(const std::string& label) override;
    platform::Status set_window_title_impl(const std::string& label, const std::string& title) override;
    platform::Status set_badge_count_impl(std::optional<std::int64_t> count) override;
    platform::Status request_user_attention_impl(const std::string& label,
                                                 std::optional<platform::AttentionKind> kind) override;
    void prepare_web_process_impl(const std::string& site) override;

    platform::Status eval_in_webview_impl(const std::string& label, const std::string& script) override;
    platform::Result<std::string> webview_url_impl(const std::string& label) override;
    platform::Status navigate_webview_impl(const std::string& label, const std::string& url) override;
    platform::Status set_webview_zoom_impl(const std::string& label, double zoom) override;
    platform::Status print_webview_impl(const std::string& label) override;
    platform::Result<platform::MenuItem> menu_item_impl(const std::string& id, const std::string& text,
                                                        const std::optional<std::string>& accelerator) override;

    void spawn_task_impl(std::function<void()> task) override;
    platform::Status spawn_thread_impl(std::string name, std::size_t stack_size, std::function<void()> body) override;
    void sleep_for_impl(std::chrono::milliseconds duration) override;

    void post_notification_impl(const std::string& title, const std::string& body,
                                std::function<void(const platform::Status&)> done) override;
    platform::Result<std::filesystem::path> standard_dir_impl(platform::StandardDir dir) override;
    platform::Result<std::filesystem::path> hold_free_file_impl(
        const std::filesystem::path& first,
        const std::function<std::filesystem::path(unsigned)>& alternative) override;
    std::optional<std::string> env_var_impl(const std::string& name) override;
    platform::Status run_process_impl(const std::string& program, const std::vector<std::string>& args) override;
    platform::UpdaterFacility& updater_impl() override { return *updater_; }
    void restart_app_impl() override;
    void quit_impl() override;

private:
    void install_menu_in(WebWindow& window);
    // The view whose web process a new window of `site` joins: an open window of the site,
    // else the view prepared for it; null when there is neither.
    WebKitWebView* process_peer(const std::string& site);
    void drop_prepared(const std::string& site);
    void announce_badge(Badge badge);

    AppParts parts_;
    WebKitWebContext* web_context_;
    std::optional<platform::Menu> menu_;
    std::map<std::string, std::unique_ptr<WebWindow>> windows_;
    // Hidden views that hold a web process ready for the first window of a site, by site,
    // each in the off-screen window that gives it a size, with the timer that gives the
    // process back when no window comes.
    struct PreparedProcess {
        WebKitWebView* view = nullptr;
        GtkWidget* holder = nullptr;
        guint expiry = 0;
    };
    std::map<std::string, PreparedProcess> prepared_;
    std::vector<std::string> creation_order_;
    std::uint64_t download_count_ = 0;
    std::map<std::uint64_t, StagingFolder> downloads_under_way_;
    // The empty files made by hold_free_file (from any thread) until their download takes them.
    std::mutex held_files_mutex_;
    std::map<std::filesystem::path, HeldName> held_files_;
    bool first_view_handed_ = false;
    int automation_windows_ = 0;
    TaskPool* pool_;
    WebKitUserContentFilterStore* filter_store_ = nullptr;
    // Compiled rule lists by identifier, and the windows waiting for one being compiled.
    std::map<std::string, WebKitUserContentFilter*> filters_;
    std::map<std::string, std::vector<std::string>> fence_waiters_;
    // The executable's real path when the program started: after an update it names the new
    // version, where /proc/self/exe still names the old, deleted file.
    std::filesystem::path executable_;
    std::unique_ptr<platform::UpdaterFacility> updater_;
    // The badges sent to the launcher; a send it puts off is carried out by a main-loop timer
    // (the application lives until the process ends, so the timer never outlives it).
    BadgePacer badge_pacer_;
};

}  // namespace zano::gtk
