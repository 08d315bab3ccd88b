// Our framework layer: everything the system asks of windows, web views, the application,
// tasks and the operating system, by the role it plays. The system's logic talks only to
// this interface; src/platform/gtk carries it out on GTK 3 + WebKitGTK 4.1 and
// src/platform/testing records it for tests.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/context.hpp"
#include "platform/updater.hpp"

namespace zano::platform {

// JSON values, declared only: the command interface (platform/command.hpp) and the files that
// read or write JSON include the library itself, so that the rest of the system does not parse
// it.
using Json = nlohmann::ordered_json;
using Status = std::expected<void, std::string>;
template <class T>
using Result = std::expected<T, std::string>;

// A command's answer that its command already wrote as JSON text (one whole JSON value in
// well-formed UTF-8, as text::append_json_string and nlohmann::json's dump write it). It
// travels to the page as it is: nothing parses it or writes it again on the way.
struct JsonText {
    explicit JsonText(std::string json) : text(std::move(json)) {}
    std::string text;
};

struct Size {
    double width = 0;
    double height = 0;
};
struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Where a window's page comes from: a file of the embedded table ("index.html") served on
// the local scheme, or an external address.
struct PageAddress {
    enum class Kind { Embedded, External };
    Kind kind = Kind::External;
    std::string value;  // embedded path without leading "/", or the absolute URL text
    static PageAddress embedded(std::string path) { return {Kind::Embedded, std::move(path)}; }
    static PageAddress external(std::string url) { return {Kind::External, std::move(url)}; }
};

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, Resized, Moved, ScaleFactorChanged };

// One window event. A close request can be refused from the handler with `refuse_close`.
class WindowEvent {
public:
    explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
    WindowEventKind kind() const { return kind_; }
    void refuse_close() { refused_ = true; }
    bool close_refused() const { return refused_; }

private:
    WindowEventKind kind_;
    bool refused_ = false;
};

enum class AttentionKind { Critical, Informational };

// The user's part in a page's request: whether a click, tap or key press of the user in the
// page led to it, and whether that happened in the main frame's own document or in a frame.
// One gesture opens at most one window or outside address, as a browser's pop-up blocker
// allows: `spend` says yes once per gesture, and the copies of a gesture share that.
class UserGesture {
public:
    enum class Where { None, Frame, MainFrame };
    UserGesture() = default;
    UserGesture(Where where, std::shared_ptr<std::atomic<bool>> unspent)
        : where_(unspent ? where : Where::None), unspent_(std::move(unspent)) {}
    // A fresh gesture of its own.
    static UserGesture fresh(Where where) { return {where, std::make_shared<std::atomic<bool>>(true)}; }

    Where where() const { return where_; }
    // The same gesture (its copies still share one spending) with no more than what a frame's
    // own gesture may do: for one whose document cannot be told for sure.
    UserGesture at_most_a_frames() const { return {where_ == Where::MainFrame ? Where::Frame : where_, unspent_}; }
    // True when there is a gesture that no other request has spent yet; it is spent then.
    bool spend() { return where_ != Where::None && unspent_->exchange(false); }

private:
    Where where_ = Where::None;
    std::shared_ptr<std::atomic<bool>> unspent_;
};

// A download that a page started. The handler gives its destination (or refuses it).
struct DownloadEvent {
    enum class Kind { Requested, Finished, Failed };
    Kind kind = Kind::Requested;
    // The download's own identity, given by the layer: its Requested event and its end carry
    // the same, and no other download of the run has it. The address is no identity: a page
    // may download one address twice at once.
    std::uint64_t id = 0;
    std::string url;
    std::string suggested_name;             // file name proposed by the server or the page
    std::filesystem::path destination;      // Requested: set by the handler; Finished/Failed: where it went
    bool success = false;                   // Finished: whether the file is complete
    // Requested, set by the handler: `destination` is an empty file that it made to hold the
    // name (App::hold_free_file), which the finished download takes the place of and a failed
    // one removes. Whether held or not, the layer never replaces an existing file.
    bool held = false;
    // Requested: how the page started it. A main-frame navigation whose answer is a file; any
    // other download (a frame's navigation, a link or script with "download") is not one.
    bool main_frame_navigation = false;
    // Requested: the user's gesture that led to it, if any.
    UserGesture gesture;
};

// Handlers of a window's web view. All run on the main thread.
struct WebViewHandlers {
    // Every main-frame navigation the page starts (links, forms, scripts, redirects, reloads),
    // asked before its request leaves. Return true to let it happen. The main frame stays on
    // the origin of the window's page: a document of any other origin never loads there, and
    // for those this handler is only told (its answer cannot let them in). Navigations of the
    // page's own origin may also be a frame's.
    std::function<bool(const std::string& url, UserGesture gesture)> on_navigation;
    // A page asks for a new window (target=_blank, window.open). The web view itself never
    // creates one: the handler opens what it wants through the layer.
    std::function<void(const std::string& url, UserGesture gesture)> on_new_window;
    // Downloads: return false from a Requested event to cancel it.
    std::function<bool(DownloadEvent& event)> on_download;
    std::function<void(const std::string& title)> on_title_changed;
};

struct WindowOptions {
    std::string label;
    PageAddress page;
    std::string title;
    Size inner_size{800, 600};
    std::optional<Size> min_inner_size;
    bool maximized = false;
    bool centered = false;
    bool visible = true;
    bool focused = true;
    // Main-frame script run at document start before the page's own scripts.
    std::string initialization_script;
    // The page zoom the view is created with, before its first page loads; none keeps 1.0.
    std::optional<double> zoom;
    WebViewHandlers handlers;
    // Paths of the page's origin that no frame loads: the main frame's navigations there reach
    // on_navigation (and only the main frame's).
    std::vector<std::string> reserved_paths;
    std::function<void(WindowEvent&)> on_window_event;
    // Windows with the same non-empty `process_site` (an origin, "https://host[:port]") share
    // one web process: that of the other open windows of the site, or the one prepared for it
    // (`App::prepare_web_process`). A window without one gets a web process of its own that
    // no other window's page ever joins.
    std::string process_site;
    // When set, the web view gives its web process back once the window has stayed hidden
    // this long, and loads its page again when the window is shown. Scripts evaluated in the
    // meantime wait for the new page: they run once its first page call has been answered, or
    // once it has loaded if it makes none.
    std::optional<std::chrono::milliseconds> release_process_when_hidden;
};

// Menus, built by the menu builder through the menu facility of the App and handed to the
// layer. The standard items do the platform's own thing with its own texts.
enum class StandardMenuItem {
    About,
    Hide,
    HideOthers,
    Quit,
    CloseWindow,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    ToggleFullScreen,
    Minimize,
    Zoom,  // maximise or restore the window (not the page zoom)
};
struct MenuItem {
    enum class Kind { Item, Separator, Standard, Submenu };
    Kind kind = Kind::Item;
    std::string id;                          // Item: the id reported to the menu-event handler
    std::string text;                        // Item label or Submenu title
    std::optional<std::string> accelerator;  // "CmdOrCtrl+Shift+K" syntax
    StandardMenuItem standard = StandardMenuItem::About;  // Standard: which one
    std::vector<MenuItem> items;                          // Submenu
    bool operator==(const MenuItem&) const = default;
};
struct Menu {
    std::vector<MenuItem> submenus;
};

class App;

// One call of a command from a page, with its answer channel (platform/command.hpp).
class CommandCall;

enum class Facility { SingleInstance, Notification, Updater };
enum class StandardDir { Config, Downloads, Temp, Home };

// Values of the operating system the layer runs on, kept in one place per backend.
struct OsInfo {
    std::string name;             // "macOS" in the desktop state
    std::string id;               // "macos" in the page record
    std::string open_command;     // the system opener of addresses and files
    std::string update_target;    // the update endpoint's {{target}}
    std::string update_arch;      // the update endpoint's {{arch}}
    std::string microphone_settings_url;  // the system's microphone privacy settings, if any
};

using SetupHook = std::function<Status(App&)>;
using CommandHandler = std::function<bool(App&, CommandCall)>;
using MenuBuilder = std::function<Result<Menu>(App&)>;
using MenuEventHandler = std::function<void(App&, const std::string& id)>;
using SecondInstanceHandler = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;

// The application handle.
//
// Threads. The main thread runs the event loop and owns every window and web view. Each
// operation keeps one rule, whatever thread calls it, and the rule is applied here, once for
// every backend:
//  - awaited: runs on the main thread; from another thread the caller waits until the main
//    loop has run it, and gets its real answer, errors included;
//  - posted: queued for the main thread; returns at once, also on the main thread. When it
//    has an outcome to tell, it tells it to a callback that runs later on the main thread,
//    never before the call returns;
//  - caller's thread: runs where it is called.
// A thread that waits for the main thread holds no lock that the main thread may take (the
// settings lock is never held across a platform call).
//
// A backend implements the protected `*_impl` hooks. A hook of an awaited operation runs on
// the main thread, and a window's hook only for a label that names an open window: the
// operation itself answers "window not found: <label>" for any other.
class App {
public:
    virtual ~App() = default;

    // Managed state, one value per type, registered before or during setup. Caller's thread.
    template <class T>
    void manage_state(std::shared_ptr<T> value) {
        std::lock_guard lock(state_mutex_);
        state_[std::type_index(typeid(T))] = std::move(value);
    }
    template <class T>
    std::shared_ptr<T> lookup_state() const {
        std::lock_guard lock(state_mutex_);
        auto it = state_.find(std::type_index(typeid(T)));
        if (it == state_.end()) return nullptr;
        return std::any_cast<std::shared_ptr<T>>(it->second);
    }

    // Caller's thread: fixed for the whole run.
    const AppContext& context() const { return context_impl(); }
    const OsInfo& os() const { return os_impl(); }

    // Windows by label. Awaited, every one.
    // A window needs a label that no open window has.
    [[nodiscard]] Status build_window(WindowOptions options);
    bool find_window(const std::string& label);
    std::vector<std::string> list_windows();
    // Does nothing when no window has the label.
    void set_window_event_handler(const std::string& label, std::function<void(WindowEvent&)> handler);
    [[nodiscard]] Status show_window(const std::string& label);
    [[nodiscard]] Status unminimize_window(const std::string& label);
    [[nodiscard]] Status focus_window(const std::string& label);
    [[nodiscard]] Status hide_window(const std::string& label);
    // Closes for good: no close request is asked.
    [[nodiscard]] Status close_window(const std::string& label);
    [[nodiscard]] Result<bool> is_window_focused(const std::string& label);
    [[nodiscard]] Result<bool> is_window_visible(const std::string& label);
    [[nodiscard]] Result<bool> is_window_maximized(const std::string& label);
    [[nodiscard]] Result<PhysicalSize> window_inner_size(const std::string& label);
    [[nodiscard]] Result<double> window_scale_factor(const std::string& label);
    [[nodiscard]] Status set_window_title(const std::string& label, const std::string& title);
    // The launcher may show it up to a moment later: a backend whose badge reaches other
    // programs sends only changes, a few a second at most, and always ends on the latest.
    [[nodiscard]] Status set_badge_count(std::optional<std::int64_t> count);
    [[nodiscard]] Status request_user_attention(const std::string& label, std::optional<AttentionKind> kind);
    // Readies, without showing anything or requesting any page, what the first window of
    // `site` ("https://host[:port]") will need: a web process, and a name look-up of the host
    // and a connection to it. The next window built with that `process_site` takes the process
    // over; when none comes within a while, it is given back. Awaited, so that a window built
    // next finds it; what it starts goes on in the background, and nothing is answered.
    // A layer without web processes of its own has nothing to prepare.
    void prepare_web_process(const std::string& site);

    // Web views. Awaited, every one.
    [[nodiscard]] Status eval_in_webview(const std::string& label, const std::string& script);
    [[nodiscard]] Result<std::string> webview_url(const std::string& label);
    [[nodiscard]] Status navigate_webview(const std::string& label, const std::string& url);
    [[nodiscard]] Status set_webview_zoom(const std::string& label, double zoom);
    // Answers once the print dialog is asked for; the dialog opens from the main loop later.
    [[nodiscard]] Status print_webview(const std::string& label);

    // The menu facility, used by the menu builder while the application is built: main thread,
    // at once. Any creation may fail with the facility's text; the builder then stops. The base
    // hooks only assemble the description; a backend checks what it cannot carry out (an
    // accelerator it cannot bind, say).
    [[nodiscard]] Result<MenuItem> new_submenu(const std::string& title) { return new_submenu_impl(title); }
    [[nodiscard]] Result<MenuItem> menu_item(const std::string& id, const std::string& text,
                                             const std::optional<std::string>& accelerator) {
        return menu_item_impl(id, text, accelerator);
    }
    [[nodiscard]] Result<MenuItem> menu_separator() { return menu_separator_impl(); }
    [[nodiscard]] Result<MenuItem> standard_menu_item(StandardMenuItem kind) { return standard_menu_item_impl(kind); }
    // A submenu made of its items, and the menu bar made of its submenus.
    [[nodiscard]] Result<MenuItem> build_submenu(MenuItem submenu, std::vector<MenuItem> items) {
        return build_submenu_impl(std::move(submenu), std::move(items));
    }
    [[nodiscard]] Result<Menu> build_menu(std::vector<MenuItem> submenus) {
        return build_menu_impl(std::move(submenus));
    }

    // Tasks and threads. Caller's thread, except run_on_main_thread, which is posted.
    void spawn_task(std::function<void()> task) { spawn_task_impl(std::move(task)); }
    [[nodiscard]] Status spawn_thread(std::string name, std::size_t stack_size, std::function<void()> body) {
        return spawn_thread_impl(std::move(name), stack_size, std::move(body));
    }
    void sleep_for(std::chrono::milliseconds duration) { sleep_for_impl(duration); }
    void run_on_main_thread(std::function<void()> work) { post_impl(std::move(work)); }

    // Facilities and the operating system. Caller's thread, except post_notification,
    // restart_app and exit_app, which are posted.
    // Asks the notification service and waits for its answer. The main loop is what talks to
    // the service, so on the main thread it fails at once instead of waiting for ever.
    [[nodiscard]] Status send_notification(const std::string& title, const std::string& body);
    // The same notification, asked of the service from the main loop without waiting; `done`
    // runs later on the main thread with the outcome.
    void post_notification(const std::string& title, const std::string& body, std::function<void(const Status&)> done);
    [[nodiscard]] Result<std::filesystem::path> standard_dir(StandardDir dir) { return standard_dir_impl(dir); }
    // Holds the first free name of `first`, alternative(1), alternative(2), … (until it gives
    // an empty path) with a new empty file, made atomically and never through a link (two
    // callers never get the same name); the folder is created when missing. Answers the path.
    [[nodiscard]] Result<std::filesystem::path> hold_free_file(
        const std::filesystem::path& first, const std::function<std::filesystem::path(unsigned n)>& alternative) {
        return hold_free_file_impl(first, alternative);
    }
    std::optional<std::string> env_var(const std::string& name) { return env_var_impl(name); }
    // Starts a program with the given arguments, no shell, without waiting for it.
    [[nodiscard]] Status run_process(const std::string& program, const std::vector<std::string>& args) {
        return run_process_impl(program, args);
    }
    // The updater facility, set up with the running version, the update target and the
    // application directory of this program.
    UpdaterFacility& updater() { return updater_impl(); }
    // Ends the application and starts its executable again, with the same arguments, from the
    // same place (after an update, the new version). Posted: what the program leaves behind
    // (the files of downloads under way, say) is the main thread's, so the main loop does the
    // restart; the call returns at once, and a task that asks for it never waits for the main
    // thread (which may be waiting for the task).
    void restart_app();
    // Ends the event loop with `code` as the exit status. The status is kept at once (a run
    // that ends before its loop ends with it); the loop ends when the main loop reaches the
    // posted end.
    void exit_app(int code);
    // The status asked for by the last exit_app, 0 before any. Caller's thread.
    int exit_code() const { return exit_code_.load(); }

protected:
    // ---- what a backend implements ----------------------------------------------------
    virtual const AppContext& context_impl() const = 0;
    virtual const OsInfo& os_impl() const = 0;

    // The main loop: whether the calling thread runs it, and the queue into it. Work queued
    // from any thread, the main one included, runs later on the main loop, in the order queued.
    virtual bool on_main_thread_impl() const = 0;
    virtual void post_impl(std::function<void()> work) = 0;

    // Main thread. A window's hook is called only for the label of an open window, and
    // build_window_impl only for a non-empty label that no open window has.
    virtual bool has_window_impl(const std::string& label) = 0;
    virtual std::vector<std::string> window_labels_impl() = 0;
    [[nodiscard]] virtual Status build_window_impl(WindowOptions options) = 0;
    virtual void set_window_event_handler_impl(const std::string& label, std::function<void(WindowEvent&)> handler) = 0;
    [[nodiscard]] virtual Status show_window_impl(const std::string& label) = 0;
    [[nodiscard]] virtual Status unminimize_window_impl(const std::string& label) = 0;
    [[nodiscard]] virtual Status focus_window_impl(const std::string& label) = 0;
    [[nodiscard]] virtual Status hide_window_impl(const std::string& label) = 0;
    [[nodiscard]] virtual Status close_window_impl(const std::string& label) = 0;
    [[nodiscard]] virtual Result<bool> is_window_focused_impl(const std::string& label) = 0;
    [[nodiscard]] virtual Result<bool> is_window_visible_impl(const std::string& label) = 0;
    [[nodiscard]] virtual Result<bool> is_window_maximized_impl(const std::string& label) = 0;
    [[nodiscard]] virtual Result<PhysicalSize> window_inner_size_impl(const std::string& label) = 0;
    [[nodiscard]] virtual Result<double> window_scale_factor_impl(const std::string& label) = 0;
    [[nodiscard]] virtual Status set_window_title_impl(const std::string& label, const std::string& title) = 0;
    [[nodiscard]] virtual Status set_badge_count_impl(std::optional<std::int64_t> count) = 0;
    [[nodiscard]] virtual Status request_user_attention_impl(const std::string& label,
                                                             std::optional<AttentionKind> kind) = 0;
    virtual void prepare_web_process_impl(const std::string& site) { (void)site; }
    [[nodiscard]] virtual Status eval_in_webview_impl(const std::string& label, const std::string& script) = 0;
    [[nodiscard]] virtual Result<std::string> webview_url_impl(const std::string& label) = 0;
    [[nodiscard]] virtual Status navigate_webview_impl(const std::string& label, const std::string& url) = 0;
    [[nodiscard]] virtual Status set_webview_zoom_impl(const std::string& label, double zoom) = 0;
    [[nodiscard]] virtual Status print_webview_impl(const std::string& label) = 0;

    // The menu facility (main thread); these versions assemble the description.
    [[nodiscard]] virtual Result<MenuItem> new_submenu_impl(const std::string& title);
    [[nodiscard]] virtual Result<MenuItem> menu_item_impl(const std::string& id, const std::string& text,
                                                          const std::optional<std::string>& accelerator);
    [[nodiscard]] virtual Result<MenuItem> menu_separator_impl();
    [[nodiscard]] virtual Result<MenuItem> standard_menu_item_impl(StandardMenuItem kind);
    [[nodiscard]] virtual Result<MenuItem> build_submenu_impl(MenuItem submenu, std::vector<MenuItem> items);
    [[nodiscard]] virtual Result<Menu> build_menu_impl(std::vector<MenuItem> submenus);

    // Caller's thread.
    virtual void spawn_task_impl(std::function<void()> task) = 0;
    [[nodiscard]] virtual Status spawn_thread_impl(std::string name, std::size_t stack_size,
                                                   std::function<void()> body) = 0;
    virtual void sleep_for_impl(std::chrono::milliseconds duration) = 0;
    [[nodiscard]] virtual Result<std::filesystem::path> standard_dir_impl(StandardDir dir) = 0;
    [[nodiscard]] virtual Result<std::filesystem::path> hold_free_file_impl(
        const std::filesystem::path& first, const std::function<std::filesystem::path(unsigned n)>& alternative) = 0;
    virtual std::optional<std::string> env_var_impl(const std::string& name) = 0;
    [[nodiscard]] virtual Status run_process_impl(const std::string& program, const std::vector<std::string>& args) = 0;
    virtual UpdaterFacility& updater_impl() = 0;
    // Main thread: ends the process and starts the program again; returns only in a test double.
    virtual void restart_app_impl() = 0;

    // Caller's thread: asks the notification service without waiting for it. `done` is called
    // once with the outcome, on any thread, possibly before the hook returns: the operation
    // posts it on.
    virtual void post_notification_impl(const std::string& title, const std::string& body,
                                        std::function<void(const Status&)> done) = 0;
    // Main thread: ends the event loop.
    virtual void quit_impl() = 0;

private:
    // Runs `work` on the main thread; from another thread, waits until the main loop has.
    void await(const std::function<void()>& work);
    template <class F>
    auto awaited(F work) -> std::invoke_result_t<F> {
        std::optional<std::invoke_result_t<F>> answer;
        await([&] { answer.emplace(work()); });
        return std::move(*answer);
    }
    // The awaited run of a window's hook, for an open window only.
    template <class F>
    auto on_window(const std::string& label, F hook) -> std::invoke_result_t<F>;

    mutable std::mutex state_mutex_;
    std::unordered_map<std::type_index, std::any> state_;
    std::atomic<int> exit_code_{0};
};

// How a run of the application ended.
struct RunEnd {
    enum class Kind {
        HandedOver,  // a running instance holds this launch's place; nothing was built
        NoWindow,    // setup opened no window, so there was nothing to run for
        LoopEnded,   // the event loop ran and ended
    };
    Kind kind = Kind::LoopEnded;
    int exit_code = 0;  // the exit status of the process
};

// Why the application could not start: the step that failed and the framework's description.
struct StartFailure {
    enum class Step { Build, Setup, Menu };
    Step step = Step::Build;
    std::string message;
};

using RunResult = std::expected<RunEnd, StartFailure>;

// Collects what the application is made of, then builds and runs it. The start-up sequence
// is the same for every backend (build_and_run); a backend supplies its steps through the
// protected hooks.
class Builder {
public:
    virtual ~Builder() = default;

    virtual void register_plugin(Facility facility) { facilities_.push_back(facility); }
    virtual void on_second_instance(SecondInstanceHandler handler) { second_instance_ = std::move(handler); }
    template <class T>
    void manage_state(std::shared_ptr<T> value) {
        initial_state_.emplace_back([value](App& app) { app.manage_state<T>(value); });
        state_registered(typeid(T));
    }
    virtual void set_menu_builder(MenuBuilder builder) { menu_builder_ = std::move(builder); }
    virtual void on_menu_event(MenuEventHandler handler) { menu_handler_ = std::move(handler); }
    virtual void set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }
    virtual void set_setup(SetupHook hook) { setup_ = std::move(hook); }

    // Builds the application with its context and runs it on this (the main) thread:
    //  1. the backend builds the application, unless a running instance holds the place of
    //     this launch (create_app);
    //  2. the managed state registered on the builder is put in place;
    //  3. the setup hook runs;
    //  4. the menu is built and handed to the backend (install_menu);
    //  5. when no window is open, the run ends here ("nothing to run for");
    //  6. the event loop runs until the application ends (run_loop).
    // A failed step ends the sequence with its description.
    [[nodiscard]] RunResult build_and_run(std::shared_ptr<const AppContext> context);

protected:
    // This launch ends before anything is built, with `exit_code`: a running instance took it
    // over (0), or holds the place without answering, which the backend has said (1).
    struct HandedOver {
        int exit_code = 0;
    };
    using Created = std::variant<App*, HandedOver>;

    // Step 1: the application handle, which the backend keeps alive until the process ends,
    // or HandedOver, or the framework's description of the failure.
    [[nodiscard]] virtual Result<Created> create_app(std::shared_ptr<const AppContext> context) = 0;
    // Step 4: puts the menu into the open windows and into every later one.
    virtual void install_menu(App& app, Menu menu) = 0;
    // Step 6: runs the event loop until the application ends; the exit status.
    virtual int run_loop(App& app) = 0;
    // The exit status asked for so far (exit_app), for a run that ends before the loop.
    virtual int exit_status(App& app) = 0;

    // Lets a builder observe the order of registrations.
    virtual void state_registered(const std::type_info&) {}

    // What was registered, for the backends.
    bool has_facility(Facility facility) const;
    const SecondInstanceHandler& second_instance_handler() const { return second_instance_; }
    const CommandHandler& command_handler() const { return command_handler_; }
    const MenuEventHandler& menu_event_handler() const { return menu_handler_; }

private:
    std::vector<Facility> facilities_;
    SecondInstanceHandler second_instance_;
    std::vector<std::function<void(App&)>> initial_state_;
    MenuBuilder menu_builder_;
    MenuEventHandler menu_handler_;
    CommandHandler command_handler_;
    SetupHook setup_;
};

// The scheme under which the layer serves the embedded pages ("zano://localhost/index.html").
inline constexpr const char* kLocalScheme = "zano";
inline constexpr const char* kLocalOrigin = "zano://localhost";

// Whether an address is one of the embedded pages of the local scheme.
bool is_local_page_url(const std::string& url);

// The path of the embedded file that `url` asks for ("/" for the bare origin), or nullopt
// when the address is not on the local origin itself: another host, a port, another scheme.
// The local scheme's handler serves only what this names, so the address is read by the one
// URL parser that every other origin decision uses.
std::optional<std::string> local_page_path(std::string_view url);

}  // namespace zano::platform
