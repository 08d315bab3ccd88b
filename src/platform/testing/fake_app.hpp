// The test double of the layer: records every operation and lets a test set focus,
// visibility and failures, and fire the events a real web view would.
//
// It keeps the threading rules of the interface. The thread that made the FakeApp is its
// main thread, and the test plays its event loop: awaited operations called from another
// thread (a task) wait in a queue until the test drains it (run_main_queue, wait_for_tasks,
// run_main_thread_until), and posted work waits there in every case.
#pragma once

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/command.hpp"
#include "platform/platform.hpp"
#include "platform/testing/fake_updater.hpp"

namespace zano::testing {

using platform::Json;
using platform::Result;
using platform::Status;

// The macOS values, so tests check the system's texts as written.
platform::OsInfo macos_info();

// The operations of the double that a test can make fail (FakeApp::fail). Named by a value,
// not a text, so that a misspelt operation does not compile instead of failing nothing.
enum class Operation {
    BuildWindow,
    ShowWindow,
    UnminimizeWindow,
    FocusWindow,
    HideWindow,
    CloseWindow,
    IsWindowFocused,
    IsWindowVisible,
    IsWindowMaximized,
    WindowInnerSize,
    WindowScaleFactor,
    SetWindowTitle,
    SetBadgeCount,
    RequestUserAttention,
    EvalInWebview,
    WebviewUrl,
    NavigateWebview,
    SetWebviewZoom,
    PrintWebview,
    NewSubmenu,
    MenuItem,
    MenuSeparator,
    StandardMenuItem,
    BuildSubmenu,
    BuildMenu,
    SpawnThread,
    PostNotification,
    StandardDir,
    RunProcess,
};

// The name an operation is recorded under: its member function's name ("show_window").
std::string_view operation_name(Operation operation);

struct FakeWindow {
    platform::WindowOptions options;
    std::string url;  // the page now shown
    std::string title;
    bool visible = true;
    bool focused = false;
    bool maximized = false;
    bool minimized = false;
    double zoom = 1.0;
    platform::PhysicalSize inner_size{};
    double scale_factor = 1.0;
    std::function<void(platform::WindowEvent&)> on_event;
};

class FakeApp : public platform::App {
public:
    explicit FakeApp(std::shared_ptr<const platform::AppContext> context = nullptr, platform::OsInfo os = macos_info());
    ~FakeApp() override;

    // ---- test controls -------------------------------------------------------------
    // Every later call of `operation` fails with `message`; an empty message clears it.
    void fail(Operation operation, const std::string& message = "fake failure");
    void set_focused(const std::string& label, bool focused);
    void set_visible(const std::string& label, bool visible);
    void set_maximized(const std::string& label, bool maximized);
    void set_minimized(const std::string& label, bool minimized);
    void set_inner_size(const std::string& label, platform::PhysicalSize size, double scale = 1.0);
    void set_page_url(const std::string& label, const std::string& url);  // what webview_url answers
    void set_env(const std::string& name, std::optional<std::string> value);
    void set_dir(platform::StandardDir dir, Result<std::filesystem::path> path);
    // Names that hold_free_file finds taken (none at first); it takes none itself, and
    // touches no file system.
    void set_taken_files(std::set<std::filesystem::path> taken);
    void set_command_handler(platform::CommandHandler handler);
    // The `step`-th call of the menu facility from now on (1 = the next one), whichever
    // operation it is, fails with `message`; later calls succeed again.
    void fail_menu_step(std::size_t step, const std::string& message);
    // The updater facility the app hands out: the scriptable double by default, or a real one.
    FakeUpdater& fake_updater() { return *fake_updater_; }
    void set_updater(std::shared_ptr<platform::UpdaterFacility> updater);

    // Fire events as the web view would; false when the window or handler is missing.
    // Without a gesture given, each request comes from a click of its own in the main frame.
    std::optional<bool> fire_navigation(const std::string& label, const std::string& url,
                                        std::optional<platform::UserGesture> gesture = std::nullopt);
    bool fire_new_window(const std::string& label, const std::string& url,
                         std::optional<platform::UserGesture> gesture = std::nullopt);
    bool fire_title(const std::string& label, const std::string& title);
    std::optional<bool> fire_download(const std::string& label, platform::DownloadEvent& event);
    // A close request: returns true when the window closed (was not refused).
    bool fire_close_requested(const std::string& label);
    void fire_window_event(const std::string& label, platform::WindowEventKind kind);

    // A page call from window `label`, through the same bridge as the real backend. Waits
    // for the answer (tasks included, the main-thread queue drained meanwhile) and returns the
    // JSON answer or the rejection text. Main thread.
    Result<Json> invoke(const std::string& label, const std::string& command, Json args = Json::object());
    // Starts a page call and returns at once; the future gets the answer. Page calls arrive on
    // the main thread: from another thread the call is queued there.
    std::future<Result<Json>> invoke_async(const std::string& label, const std::string& command, Json args = Json::object());

    // The test's turn of the event loop, on the main thread. run_main_queue runs the queued
    // work (and what it queues) and returns how many items ran; wait_for_tasks drains the
    // queue until every task spawned so far (and those they spawned) has finished;
    // run_main_thread_until drains it until `done` answers true.
    std::size_t run_main_queue();
    void wait_for_tasks();
    void run_main_thread_until(const std::function<bool()>& done);

    // ---- what happened -------------------------------------------------------------
    struct Record {
        std::string op;
        std::string label;
        std::string detail;
    };
    std::vector<Record> records() const;
    void clear_records();
    std::vector<std::string> ops(const std::string& label = {}) const;  // "op" names, optionally for one label
    std::vector<std::string> scripts(const std::string& label) const;   // evaluated scripts
    std::optional<FakeWindow> window(const std::string& label) const;
    std::vector<std::pair<std::string, std::string>> notifications() const;
    std::vector<std::vector<std::string>> processes() const;  // program then arguments
    std::vector<std::optional<std::int64_t>> badges() const;
    std::vector<std::string> threads() const;  // names of spawned threads
    std::size_t sleep_count() const;

protected:
    // ---- platform::App ---------------------------------------------------------------
    const platform::AppContext& context_impl() const override;
    const platform::OsInfo& os_impl() const override { return os_; }
    bool on_main_thread_impl() const override { return std::this_thread::get_id() == main_thread_; }
    void post_impl(std::function<void()> work) override;
    bool has_window_impl(const std::string& label) override;
    std::vector<std::string> window_labels_impl() override;
    Status build_window_impl(platform::WindowOptions options) override;
    void set_window_event_handler_impl(const std::string& label,
                                       std::function<void(platform::WindowEvent&)> handler) override;
    Status show_window_impl(const std::string& label) override;
    Status unminimize_window_impl(const std::string& label) override;
    Status focus_window_impl(const std::string& label) override;
    Status hide_window_impl(const std::string& label) override;
    Status close_window_impl(const std::string& label) override;
    Result<bool> is_window_focused_impl(const std::string& label) override;
    Result<bool> is_window_visible_impl(const std::string& label) override;
    Result<bool> is_window_maximized_impl(const std::string& label) override;
    Result<platform::PhysicalSize> window_inner_size_impl(const std::string& label) override;
    Result<double> window_scale_factor_impl(const std::string& label) override;
    Status set_window_title_impl(const std::string& label, const std::string& title) override;
    Status set_badge_count_impl(std::optional<std::int64_t> count) override;
    Status request_user_attention_impl(const std::string& label, std::optional<platform::AttentionKind> kind) override;
    void prepare_web_process_impl(const std::string& site) override;
    Status eval_in_webview_impl(const std::string& label, const std::string& script) override;
    Result<std::string> webview_url_impl(const std::string& label) override;
    Status navigate_webview_impl(const std::string& label, const std::string& url) override;
    Status set_webview_zoom_impl(const std::string& label, double zoom) override;
    Status print_webview_impl(const std::string& label) override;
    Result<platform::MenuItem> new_submenu_impl(const std::string& title) override;
    Result<platform::MenuItem> menu_item_impl(const std::string& id, const std::string& text,
                                              const std::optional<std::string>& accelerator) override;
    Result<platform::MenuItem> menu_separator_impl() override;
    Result<platform::MenuItem> standard_menu_item_impl(platform::StandardMenuItem kind) override;
    Result<platform::MenuItem> build_submenu_impl(platform::MenuItem submenu,
                                                  std::vector<platform::MenuItem> items) override;
    Result<platform::Menu> build_menu_impl(std::vector<platform::MenuItem> submenus) override;
    void spawn_task_impl(std::function<void()> task) override;
    Status spawn_thread_impl(std::string name, std::size_t stack_size, std::function<void()> body) override;
    void sleep_for_impl(std::chrono::milliseconds duration) override;
    // Records the notification at once and answers at once; the answer waits in the
    // main-thread queue.
    void post_notification_impl(const std::string& title, const std::string& body,
                                std::function<void(const Status&)> done) override;
    Result<std::filesystem::path> standard_dir_impl(platform::StandardDir dir) override;
    Result<std::filesystem::path> hold_free_file_impl(
        const std::filesystem::path& first, const std::function<std::filesystem::path(unsigned)>& alternative) override;
    std::optional<std::string> env_var_impl(const std::string& name) override;
    Status run_process_impl(const std::string& program, const std::vector<std::string>& args) override;
    platform::UpdaterFacility& updater_impl() override;
    void restart_app_impl() override;
    void quit_impl() override;

private:
    // Records `op` and answers the failure a test set for it, if any.
    Status check(Operation op, const std::string& label, const std::string& detail = {});
    Status check_menu(Operation op, const std::string& detail);
    // Records `op` on the open window `label`, and changes it unless the test made `op` fail.
    Status with_window(Operation op, const std::string& label, const std::string& detail,
                       const std::function<void(FakeWindow&)>& change);
    // Records `op` on the open window `label` and reads its value, unless `op` fails.
    template <class T>
    Result<T> query(Operation op, const std::string& label, T (*read)(const FakeWindow&));
    void record(std::string_view op, const std::string& label, const std::string& detail = {});

    std::shared_ptr<const platform::AppContext> context_;
    platform::OsInfo os_;
    mutable std::recursive_mutex mutex_;
    std::map<std::string, FakeWindow> windows_;
    std::map<Operation, std::string> failures_;
    std::map<std::string, std::optional<std::string>> env_;
    std::map<platform::StandardDir, Result<std::filesystem::path>> dirs_;
    std::set<std::filesystem::path> taken_files_;
    std::vector<Record> records_;
    std::vector<std::pair<std::string, std::string>> notifications_;
    std::vector<std::vector<std::string>> processes_;
    std::vector<std::optional<std::int64_t>> badges_;
    std::vector<std::string> threads_;
    std::size_t sleeps_ = 0;
    std::size_t menu_calls_ = 0;
    std::optional<std::pair<std::size_t, std::string>> menu_failure_;  // call number, text
    platform::CommandHandler command_handler_;
    std::shared_ptr<FakeUpdater> fake_updater_ = std::make_shared<FakeUpdater>();
    std::shared_ptr<platform::UpdaterFacility> updater_ = fake_updater_;

    const std::thread::id main_thread_ = std::this_thread::get_id();
    // The tasks and the main-thread queue share one lock, so that a drain never misses the
    // end of a task or work queued by one.
    std::mutex tasks_mutex_;
    std::condition_variable tasks_cv_;
    std::size_t tasks_running_ = 0;
    std::vector<std::thread> task_threads_;
    std::deque<std::function<void()>> main_queue_;
};

// A builder that records what the application is made of. Its build_and_run is the one
// start-up sequence of every backend, on a FakeApp; its event loop returns at once, and the
// test drives the application afterwards.
class FakeBuilder : public platform::Builder {
public:
    void register_plugin(platform::Facility facility) override;
    void on_second_instance(platform::SecondInstanceHandler handler) override;
    void set_menu_builder(platform::MenuBuilder builder) override;
    void on_menu_event(platform::MenuEventHandler handler) override;
    void set_command_handler(platform::CommandHandler handler) override;
    void set_setup(platform::SetupHook hook) override;

    std::vector<std::string> steps;  // in the order they were made
    std::vector<std::type_index> states;
    std::vector<platform::Facility> facilities;
    platform::SecondInstanceHandler second_instance;
    platform::MenuBuilder menu_builder;
    platform::MenuEventHandler menu_handler;
    platform::CommandHandler command_handler;
    platform::SetupHook setup;
    std::string build_error;                       // when set, build_and_run fails with it
    std::shared_ptr<const platform::AppContext> built_context;
    std::shared_ptr<FakeApp> app;                  // the app of the last build
    std::function<void(FakeApp&)> configure_app;   // called before the setup hook
    platform::Status setup_result;
    std::optional<platform::Menu> installed_menu;  // the menu of the last build, once installed
    bool loop_ran = false;

protected:
    platform::Result<Created> create_app(std::shared_ptr<const platform::AppContext> context) override;
    void install_menu(platform::App& app, platform::Menu menu) override;
    int run_loop(platform::App& app) override;
    int exit_status(platform::App& app) override;

    void state_registered(const std::type_info& type) override {
        steps.push_back("state");
        states.emplace_back(type);
    }
};

}  // namespace zano::testing
