/*
 * A recording test double of platform::App, plus a builder that creates it. Each operation is
 * written to an ordered list of records (operation name, window label, detail), and windows live
 * as FakeWindow values in a map that the operations read and change. A test can make any operation
 * fail, make a chosen menu creation fail, and fire web-view and window events into the handlers a
 * window was built with. Posted work waits in a queue that runs only when the test drains it.
 * Tasks run on real threads that are counted, so a test can wait until all of them have ended.
 * mutex_ is taken again inside nested calls (record inside check, check inside with_window) by the
 * same thread, so the code relies on it allowing re-entry. tasks_mutex_ guards the queue and the
 * task count on its own.
 */
#include "platform/testing/fake_app.hpp"

#include <algorithm>

#include "platform/bridge.hpp"

namespace zano::testing {

using platform::PhysicalSize;
using platform::WindowEvent;
using platform::WindowEventKind;

// The fields follow OsInfo's order: name, id, opener, update target, update arch and microphone
// settings address.
platform::OsInfo macos_info() {
    return {"macOS", "macos", "open", "darwin", "aarch64",
            "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"};
}

// These names are the `op` of each record; scripts() finds evaluated scripts by the EvalInWebview
// name, so renaming one changes what tests match.
std::string_view operation_name(Operation operation) {
    // A switch, so that an operation added without its name is a warning (an error in CI).
    switch (operation) {
        case Operation::BuildWindow: return "build_window";
        case Operation::ShowWindow: return "show_window";
        case Operation::UnminimizeWindow: return "unminimize_window";
        case Operation::FocusWindow: return "focus_window";
        case Operation::HideWindow: return "hide_window";
        case Operation::CloseWindow: return "close_window";
        case Operation::IsWindowFocused: return "is_window_focused";
        case Operation::IsWindowVisible: return "is_window_visible";
        case Operation::IsWindowMaximized: return "is_window_maximized";
        case Operation::WindowInnerSize: return "window_inner_size";
        case Operation::WindowScaleFactor: return "window_scale_factor";
        case Operation::SetWindowTitle: return "set_window_title";
        case Operation::SetBadgeCount: return "set_badge_count";
        case Operation::RequestUserAttention: return "request_user_attention";
        case Operation::EvalInWebview: return "eval_in_webview";
        case Operation::WebviewUrl: return "webview_url";
        case Operation::NavigateWebview: return "navigate_webview";
        case Operation::SetWebviewZoom: return "set_webview_zoom";
        case Operation::PrintWebview: return "print_webview";
        case Operation::NewSubmenu: return "new_submenu";
        case Operation::MenuItem: return "menu_item";
        case Operation::MenuSeparator: return "menu_separator";
        case Operation::StandardMenuItem: return "standard_menu_item";
        case Operation::BuildSubmenu: return "build_submenu";
        case Operation::BuildMenu: return "build_menu";
        case Operation::SpawnThread: return "spawn_thread";
        case Operation::PostNotification: return "post_notification";
        case Operation::StandardDir: return "standard_dir";
        case Operation::RunProcess: return "run_process";
    }
    // Reached only for a value outside the enumerators.
    return "unknown operation";
}

// A null context is replaced by a default AppContext, so context_impl can always dereference it.
FakeApp::FakeApp(std::shared_ptr<const platform::AppContext> context, platform::OsInfo os)
    : context_(context ? std::move(context) : std::make_shared<platform::AppContext>()), os_(std::move(os)) {}

// Tasks may post work and posted work may start tasks, so the queue is drained while waiting, and
// once more afterwards. Every task thread is joined last, because a std::thread destroyed while
// still joinable ends the program.
FakeApp::~FakeApp() {
    wait_for_tasks();
    run_main_queue();
    std::lock_guard lock(tasks_mutex_);
    for (auto& t : task_threads_)
        if (t.joinable()) t.join();
}

// An empty message clears the injected failure. Otherwise every later call of that operation is
// recorded and then answers the message, until it is cleared.
void FakeApp::fail(Operation operation, const std::string& message) {
    std::lock_guard lock(mutex_);
    if (message.empty())
        failures_.erase(operation);
    else
        failures_[operation] = message;
}

// Like every setter below, this does nothing for a label that no open window has.
void FakeApp::set_focused(const std::string& label, bool focused) {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(label); it != windows_.end()) it->second.focused = focused;
}
void FakeApp::set_visible(const std::string& label, bool visible) {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(label); it != windows_.end()) it->second.visible = visible;
}
void FakeApp::set_maximized(const std::string& label, bool maximized) {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(label); it != windows_.end()) it->second.maximized = maximized;
}
void FakeApp::set_minimized(const std::string& label, bool minimized) {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(label); it != windows_.end()) it->second.minimized = minimized;
}
void FakeApp::set_inner_size(const std::string& label, PhysicalSize size, double scale) {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(label); it != windows_.end()) {
        it->second.inner_size = size;
        it->second.scale_factor = scale;
    }
}
void FakeApp::set_page_url(const std::string& label, const std::string& url) {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(label); it != windows_.end()) it->second.url = url;
}
// Storing nullopt makes env_var answer nullopt, just as for a name never set.
void FakeApp::set_env(const std::string& name, std::optional<std::string> value) {
    std::lock_guard lock(mutex_);
    env_[name] = std::move(value);
}
// standard_dir answers this value, whether a path or an error; a directory never set answers "no
// such directory".
void FakeApp::set_dir(platform::StandardDir dir, Result<std::filesystem::path> path) {
    std::lock_guard lock(mutex_);
    dirs_.insert_or_assign(dir, std::move(path));
}
// Read under the lock by each invoke_async, so a replacement applies from the next call on; calls
// already queued keep the handler they copied.
void FakeApp::set_command_handler(platform::CommandHandler handler) {
    std::lock_guard lock(mutex_);
    command_handler_ = std::move(handler);
}

// The step counts from now. With menu_calls_ at 3 and step 2, the target is 5: the next creation
// makes the count 4 and passes, and the one after makes it 5 and fails. Step 0 never matches,
// because check_menu counts before it compares.
void FakeApp::fail_menu_step(std::size_t step, const std::string& message) {
    std::lock_guard lock(mutex_);
    menu_failure_ = std::make_pair(menu_calls_ + step, message);
}

void FakeApp::record(std::string_view op, const std::string& label, const std::string& detail) {
    std::lock_guard lock(mutex_);
    records_.push_back({std::string(op), label, detail});
}

// Each call is recorded before its failure is looked up, so failed calls show in records() too.
Status FakeApp::check(Operation op, const std::string& label, const std::string& detail) {
    std::lock_guard lock(mutex_);
    record(operation_name(op), label, detail);
    if (auto it = failures_.find(op); it != failures_.end()) return std::unexpected(it->second);
    return {};
}

// A scheduled failure wins over one set with fail() for the same operation. It stays stored, but
// the count only grows, so it matches once.
Status FakeApp::check_menu(Operation op, const std::string& detail) {
    std::lock_guard lock(mutex_);
    ++menu_calls_;
    if (menu_failure_ && menu_failure_->first == menu_calls_) {
        record(operation_name(op), {}, detail);
        return std::unexpected(menu_failure_->second);
    }
    return check(op, {}, detail);
}

// ---- events ---------------------------------------------------------------------------

std::optional<bool> FakeApp::fire_navigation(const std::string& label, const std::string& url,
                                             std::optional<platform::UserGesture> gesture) {
    // The handler is copied under the lock and called outside it, so it may call back into the
    // double (build windows, navigate) without holding the state.
    std::function<bool(const std::string&, platform::UserGesture)> handler;
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        // nullopt tells the test that there was nothing to ask, as opposed to a refusal.
        if (it == windows_.end() || !it->second.options.handlers.on_navigation) return std::nullopt;
        handler = it->second.options.handlers.on_navigation;
    }
    // Without a given gesture, the request counts as a fresh, unspent main-frame gesture.
    bool allowed = handler(url, gesture.value_or(platform::UserGesture::fresh(platform::UserGesture::Where::MainFrame)));
    // An allowed navigation moves the window's URL the way a loaded page would; a refused one
    // leaves it.
    if (allowed) set_page_url(label, url);
    return allowed;
}

bool FakeApp::fire_new_window(const std::string& label, const std::string& url,
                              std::optional<platform::UserGesture> gesture) {
    std::function<void(const std::string&, platform::UserGesture)> handler;
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        // False only when there is no window or no handler; nothing is recorded either way.
        if (it == windows_.end() || !it->second.options.handlers.on_new_window) return false;
        handler = it->second.options.handlers.on_new_window;
    }
    handler(url, gesture.value_or(platform::UserGesture::fresh(platform::UserGesture::Where::MainFrame)));
    return true;
}

bool FakeApp::fire_title(const std::string& label, const std::string& title) {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end() || !it->second.options.handlers.on_title_changed) return false;
        handler = it->second.options.handlers.on_title_changed;
    }
    handler(title);
    return true;
}

std::optional<bool> FakeApp::fire_download(const std::string& label, platform::DownloadEvent& event) {
    std::function<bool(platform::DownloadEvent&)> handler;
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        // The event is passed by reference, so the test reads back what the handler set, such as
        // destination and held.
        if (it == windows_.end() || !it->second.options.handlers.on_download) return std::nullopt;
        handler = it->second.options.handlers.on_download;
    }
    return handler(event);
}

// Plays a user's close. A refusal keeps the window and answers false. Otherwise the window is
// removed and recorded as "closed", then the same handler copy gets Destroyed, by which time the
// label is no longer open. close_window_impl, by contrast, sends no event at all.
bool FakeApp::fire_close_requested(const std::string& label) {
    std::function<void(WindowEvent&)> handler;
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return false;
        handler = it->second.on_event;
    }
    WindowEvent event(WindowEventKind::CloseRequested);
    if (handler) handler(event);
    if (event.close_refused()) return false;
    {
        std::lock_guard lock(mutex_);
        windows_.erase(label);
        record("closed", label);
    }
    WindowEvent destroyed(WindowEventKind::Destroyed);
    if (handler) handler(destroyed);
    return true;
}

// Any event kind goes to the handler; a refuse_close from it has no effect here, and an unknown
// label is ignored.
void FakeApp::fire_window_event(const std::string& label, WindowEventKind kind) {
    std::function<void(WindowEvent&)> handler;
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return;
        handler = it->second.on_event;
    }
    WindowEvent event(kind);
    if (handler) handler(event);
}

namespace {

// Turns a page call's answer into a future. answered_ lets only the first answer set the promise,
// since a second set_value would throw. The destructor rejects, so a command that drops its
// responder unanswered gives the future an error instead of a broken promise; after an answer that
// reject does nothing.
class PromiseResponder : public platform::Responder {
public:
    PromiseResponder() = default;
    ~PromiseResponder() override { reject("the command was dropped without an answer"); }
    void resolve(Json value) override {
        if (!answered_.exchange(true)) promise_.set_value(std::move(value));
    }
    // Tests read answers as values: a written answer is read back, and one that is not JSON
    // fails the call, so a test sees the fault instead of a value.
    void resolve_text(platform::JsonText answer) override {
        if (answered_.exchange(true)) return;
        // With exceptions off, text that is not JSON gives a discarded value instead of throwing.
        Json value = Json::parse(answer.text, nullptr, /*allow_exceptions=*/false);
        if (value.is_discarded())
            promise_.set_value(std::unexpected("the answer is not JSON: " + answer.text));
        else
            promise_.set_value(std::move(value));
    }
    void reject(std::string message) override {
        if (!answered_.exchange(true)) promise_.set_value(std::unexpected(std::move(message)));
    }
    std::future<Result<Json>> future() { return promise_.get_future(); }

private:
    std::atomic<bool> answered_{false};
    std::promise<Result<Json>> promise_;
};

}  // namespace

// The call is built as the text {"cmd":…,"args":…} and goes through platform::route_page_call, the
// same route a page's message takes. On the main thread it is routed at once; from any other
// thread it waits in the queue until the test drains it.
std::future<Result<Json>> FakeApp::invoke_async(const std::string& label, const std::string& command, Json args) {
    auto responder = std::make_shared<PromiseResponder>();
    auto future = responder->future();
    platform::CommandHandler handler;
    {
        std::lock_guard lock(mutex_);
        // Copied at call time, so the route keeps this handler even if set_command_handler
        // replaces it before the queued work runs.
        handler = command_handler_;
    }
    Json message = {{"cmd", command}, {"args", std::move(args)}};
    auto route = [this, handler = std::move(handler), label, text = message.dump(), responder]() mutable {
        platform::route_page_call(*this, handler, label, text, std::move(responder));
    };
    if (on_main_thread_impl())
        route();
    else
        post_impl(std::move(route));
    return future;
}

// Draining the queue and waiting for tasks first lets a command that answers from a task or from
// posted work be answered before get() blocks.
Result<Json> FakeApp::invoke(const std::string& label, const std::string& command, Json args) {
    auto future = invoke_async(label, command, std::move(args));
    wait_for_tasks();
    return future.get();
}

// ---- the main thread ------------------------------------------------------------------

void FakeApp::post_impl(std::function<void()> work) {
    std::lock_guard lock(tasks_mutex_);
    main_queue_.push_back(std::move(work));
    tasks_cv_.notify_all();
}

// The lock is released while each piece of work runs, so the work may post more; what it posts
// runs in this same call. Answers how many ran.
std::size_t FakeApp::run_main_queue() {
    std::size_t ran = 0;
    std::unique_lock lock(tasks_mutex_);
    while (!main_queue_.empty()) {
        auto work = std::move(main_queue_.front());
        main_queue_.pop_front();
        lock.unlock();
        work();
        ++ran;
        lock.lock();
    }
    return ran;
}

// Returns only when no task runs and the queue is empty, both seen under one lock. For example, a
// task that posts work and then ends wakes the wait twice: once for the work, which the next round
// runs, and once for its end.
void FakeApp::wait_for_tasks() {
    while (true) {
        run_main_queue();
        std::unique_lock lock(tasks_mutex_);
        tasks_cv_.wait(lock, [&] { return tasks_running_ == 0 || !main_queue_.empty(); });
        if (tasks_running_ == 0 && main_queue_.empty()) return;
    }
}

// The 5 ms timeout bounds how long a change made outside the double goes unnoticed.
void FakeApp::run_main_thread_until(const std::function<bool()>& done) {
    // `done` may watch something outside the double (a server, a thread of the test), so
    // it is asked again at short intervals as well as whenever work arrives.
    while (true) {
        run_main_queue();
        if (done()) return;
        std::unique_lock lock(tasks_mutex_);
        tasks_cv_.wait_for(lock, std::chrono::milliseconds(5), [&] { return !main_queue_.empty(); });
    }
}

// ---- records --------------------------------------------------------------------------

std::vector<FakeApp::Record> FakeApp::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

void FakeApp::clear_records() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

// An empty label selects the records of all labels, in order.
std::vector<std::string> FakeApp::ops(const std::string& label) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : records_)
        if (label.empty() || r.label == label) out.push_back(r.op);
    return out;
}

// The scripts evaluated in one window, in order, including ones whose evaluation was made to fail.
std::vector<std::string> FakeApp::scripts(const std::string& label) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : records_)
        if (r.op == operation_name(Operation::EvalInWebview) && r.label == label) out.push_back(r.detail);
    return out;
}

// A copy: later changes to the window do not show in it.
std::optional<FakeWindow> FakeApp::window(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::pair<std::string, std::string>> FakeApp::notifications() const {
    std::lock_guard lock(mutex_);
    return notifications_;
}
std::vector<std::vector<std::string>> FakeApp::processes() const {
    std::lock_guard lock(mutex_);
    return processes_;
}
std::vector<std::optional<std::int64_t>> FakeApp::badges() const {
    std::lock_guard lock(mutex_);
    return badges_;
}
std::vector<std::string> FakeApp::threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
}
std::size_t FakeApp::sleep_count() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

// ---- platform::App ----------------------------------------------------------------------

const platform::AppContext& FakeApp::context_impl() const { return *context_; }

bool FakeApp::has_window_impl(const std::string& label) {
    std::lock_guard lock(mutex_);
    return windows_.contains(label);
}

std::vector<std::string> FakeApp::window_labels_impl() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> labels;
    for (const auto& [label, _] : windows_) labels.push_back(label);
    return labels;
}

Status FakeApp::build_window_impl(platform::WindowOptions options) {
    std::lock_guard lock(mutex_);
    std::string label = options.label;
    if (auto failed = check(Operation::BuildWindow, label, options.page.value); !failed) return failed;
    FakeWindow w;
    w.url = options.page.kind == platform::PageAddress::Kind::Embedded
                ? std::string(platform::kLocalOrigin) + "/" + options.page.value
                : options.page.value;
    w.title = options.title;
    w.visible = options.visible;
    w.focused = options.visible && options.focused;
    w.maximized = options.maximized;
    w.zoom = options.zoom.value_or(1.0);
    w.inner_size = {static_cast<std::uint32_t>(options.inner_size.width),
                    static_cast<std::uint32_t>(options.inner_size.height)};
    w.on_event = options.on_window_event;
    w.options = std::move(options);
    windows_.emplace(label, std::move(w));
    return {};
}

// at() is used because this hook only runs for an open label; it records even when the handler is
// empty.
void FakeApp::set_window_event_handler_impl(const std::string& label, std::function<void(WindowEvent&)> handler) {
    std::lock_guard lock(mutex_);
    record("set_window_event_handler", label);
    windows_.at(label).on_event = std::move(handler);
}

// The check runs first, so a failing operation is recorded but changes nothing. An empty change
// makes this a record-and-fail-only hook.
Status FakeApp::with_window(Operation op, const std::string& label, const std::string& detail,
                            const std::function<void(FakeWindow&)>& change) {
    std::lock_guard lock(mutex_);
    if (auto failed = check(op, label, detail); !failed) return failed;
    if (change) change(windows_.at(label));
    return {};
}

// Like with_window, but reads one value from the window once the check has passed.
template <class T>
Result<T> FakeApp::query(Operation op, const std::string& label, T (*read)(const FakeWindow&)) {
    std::lock_guard lock(mutex_);
    if (auto failed = check(op, label); !failed) return std::unexpected(failed.error());
    return read(windows_.at(label));
}

Status FakeApp::show_window_impl(const std::string& label) {
    return with_window(Operation::ShowWindow, label, {}, [](FakeWindow& w) { w.visible = true; });
}
Status FakeApp::unminimize_window_impl(const std::string& label) {
    return with_window(Operation::UnminimizeWindow, label, {}, [](FakeWindow& w) { w.minimized = false; });
}
// Focusing one window takes focus from every other. Visibility is left alone, so a hidden window
// can be marked focused here.
Status FakeApp::focus_window_impl(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto status = with_window(Operation::FocusWindow, label, {}, {});
    if (status)
        for (auto& [l, w] : windows_) w.focused = (l == label);
    return status;
}
Status FakeApp::hide_window_impl(const std::string& label) {
    return with_window(Operation::HideWindow, label, {}, [](FakeWindow& w) {
        w.visible = false;
        w.focused = false;
    });
}
// Removes the window without any event, unlike fire_close_requested.
Status FakeApp::close_window_impl(const std::string& label) {
    std::lock_guard lock(mutex_);
    if (auto failed = check(Operation::CloseWindow, label); !failed) return failed;
    windows_.erase(label);
    return {};
}

Result<bool> FakeApp::is_window_focused_impl(const std::string& label) {
    return query<bool>(Operation::IsWindowFocused, label, [](const FakeWindow& w) { return w.focused; });
}
Result<bool> FakeApp::is_window_visible_impl(const std::string& label) {
    return query<bool>(Operation::IsWindowVisible, label, [](const FakeWindow& w) { return w.visible; });
}
Result<bool> FakeApp::is_window_maximized_impl(const std::string& label) {
    return query<bool>(Operation::IsWindowMaximized, label, [](const FakeWindow& w) { return w.maximized; });
}
Result<PhysicalSize> FakeApp::window_inner_size_impl(const std::string& label) {
    return query<PhysicalSize>(Operation::WindowInnerSize, label, [](const FakeWindow& w) { return w.inner_size; });
}
Result<double> FakeApp::window_scale_factor_impl(const std::string& label) {
    return query<double>(Operation::WindowScaleFactor, label, [](const FakeWindow& w) { return w.scale_factor; });
}
Status FakeApp::set_window_title_impl(const std::string& label, const std::string& title) {
    return with_window(Operation::SetWindowTitle, label, title, [&](FakeWindow& w) { w.title = title; });
}
Status FakeApp::set_badge_count_impl(std::optional<std::int64_t> count) {
    std::lock_guard lock(mutex_);
    // An absent count is recorded as "none". Every accepted value is appended, repeats included,
    // so badges() shows each call.
    if (auto failed = check(Operation::SetBadgeCount, {}, count ? std::to_string(*count) : "none"); !failed)
        return failed;
    badges_.push_back(count);
    return {};
}
Status FakeApp::request_user_attention_impl(const std::string& label, std::optional<platform::AttentionKind> kind) {
    std::string detail = !kind ? "none" : (*kind == platform::AttentionKind::Critical ? "critical" : "informational");
    return with_window(Operation::RequestUserAttention, label, detail, {});
}
// Only recorded, with the site as detail; it has no failure to inject.
void FakeApp::prepare_web_process_impl(const std::string& site) { record("prepare_web_process", {}, site); }
Status FakeApp::eval_in_webview_impl(const std::string& label, const std::string& script) {
    return with_window(Operation::EvalInWebview, label, script, {});
}
Result<std::string> FakeApp::webview_url_impl(const std::string& label) {
    return query<std::string>(Operation::WebviewUrl, label, [](const FakeWindow& w) { return w.url; });
}
Status FakeApp::navigate_webview_impl(const std::string& label, const std::string& url) {
    return with_window(Operation::NavigateWebview, label, url, [&](FakeWindow& w) { w.url = url; });
}
Status FakeApp::set_webview_zoom_impl(const std::string& label, double zoom) {
    return with_window(Operation::SetWebviewZoom, label, std::to_string(zoom), [&](FakeWindow& w) { w.zoom = zoom; });
}
Status FakeApp::print_webview_impl(const std::string& label) {
    return with_window(Operation::PrintWebview, label, {}, {});
}

// Each menu hook passes through check_menu, which applies the scheduled or injected failure, and
// then lets the base class assemble the item.
Result<platform::MenuItem> FakeApp::new_submenu_impl(const std::string& title) {
    if (auto failed = check_menu(Operation::NewSubmenu, title); !failed) return std::unexpected(failed.error());
    return App::new_submenu_impl(title);
}
Result<platform::MenuItem> FakeApp::menu_item_impl(const std::string& id, const std::string& text,
                                                   const std::optional<std::string>& accelerator) {
    if (auto failed = check_menu(Operation::MenuItem, id); !failed) return std::unexpected(failed.error());
    return App::menu_item_impl(id, text, accelerator);
}
Result<platform::MenuItem> FakeApp::menu_separator_impl() {
    if (auto failed = check_menu(Operation::MenuSeparator, {}); !failed) return std::unexpected(failed.error());
    return App::menu_separator_impl();
}
Result<platform::MenuItem> FakeApp::standard_menu_item_impl(platform::StandardMenuItem kind) {
    // The detail is the enumerator's integer value.
    if (auto failed = check_menu(Operation::StandardMenuItem, std::to_string(static_cast<int>(kind))); !failed)
        return std::unexpected(failed.error());
    return App::standard_menu_item_impl(kind);
}
Result<platform::MenuItem> FakeApp::build_submenu_impl(platform::MenuItem submenu,
                                                       std::vector<platform::MenuItem> items) {
    if (auto failed = check_menu(Operation::BuildSubmenu, submenu.text); !failed) return std::unexpected(failed.error());
    return App::build_submenu_impl(std::move(submenu), std::move(items));
}
Result<platform::Menu> FakeApp::build_menu_impl(std::vector<platform::MenuItem> submenus) {
    if (auto failed = check_menu(Operation::BuildMenu, {}); !failed) return std::unexpected(failed.error());
    return App::build_menu_impl(std::move(submenus));
}

// Each task gets its own std::thread, kept until the destructor joins it. The count rises before
// the thread starts, so a wait_for_tasks that follows this call at once still waits for it; it
// falls, and waiters are woken, only after the task returns.
void FakeApp::spawn_task_impl(std::function<void()> task) {
    record("spawn_task", {});
    std::lock_guard lock(tasks_mutex_);
    ++tasks_running_;
    task_threads_.emplace_back([this, task = std::move(task)] {
        task();
        std::lock_guard inner(tasks_mutex_);
        --tasks_running_;
        tasks_cv_.notify_all();
    });
}

// The stack size is only recorded. A thread is named in threads() only when its start passed the
// check, and it also shows as a spawn_task record, because it runs as a task.
Status FakeApp::spawn_thread_impl(std::string name, std::size_t stack_size, std::function<void()> body) {
    {
        std::lock_guard lock(mutex_);
        if (auto failed = check(Operation::SpawnThread, {}, name + " " + std::to_string(stack_size)); !failed) return failed;
        threads_.push_back(name);
    }
    // Threads run like tasks so that a test can wait for them.
    spawn_task_impl(std::move(body));
    return {};
}

// Never sleeps: it counts the call and records the duration in milliseconds, so tests that cover
// delays run at once.
void FakeApp::sleep_for_impl(std::chrono::milliseconds duration) {
    std::lock_guard lock(mutex_);
    ++sleeps_;
    record("sleep_for", {}, std::to_string(duration.count()));
}

void FakeApp::post_notification_impl(const std::string& title, const std::string& body,
                                     std::function<void(const Status&)> done) {
    // Only a notification that passed the check is kept in notifications_.
    Status outcome;
    {
        std::lock_guard lock(mutex_);
        outcome = check(Operation::PostNotification, {}, title);
        if (outcome) notifications_.emplace_back(title, body);
    }
    // The outcome is given before the hook returns, which the hook's contract allows; the App
    // operation is what posts it on to the main thread.
    done(outcome);
}

Result<std::filesystem::path> FakeApp::standard_dir_impl(platform::StandardDir dir) {
    std::lock_guard lock(mutex_);
    if (auto failed = check(Operation::StandardDir, {}); !failed) return std::unexpected(failed.error());
    if (auto it = dirs_.find(dir); it != dirs_.end()) return it->second;
    return std::unexpected(std::string("no such directory"));
}

// The names that hold_free_file treats as already in use.
void FakeApp::set_taken_files(std::set<std::filesystem::path> taken) {
    std::lock_guard lock(mutex_);
    taken_files_ = std::move(taken);
}

// Answers the first candidate not in the set, and creates nothing on disk. With {"a.txt"} taken
// and alternative(1) giving "a (1).txt", it answers "a (1).txt". An empty candidate, or a missing
// alternative, ends the search with "no free file name".
Result<std::filesystem::path> FakeApp::hold_free_file_impl(
    const std::filesystem::path& first, const std::function<std::filesystem::path(unsigned)>& alternative) {
    std::lock_guard lock(mutex_);
    std::filesystem::path candidate = first;
    for (unsigned n = 1; !candidate.empty(); ++n) {
        if (!taken_files_.contains(candidate)) return candidate;
        candidate = alternative ? alternative(n) : std::filesystem::path();
    }
    return std::unexpected(std::string("no free file name"));
}

std::optional<std::string> FakeApp::env_var_impl(const std::string& name) {
    std::lock_guard lock(mutex_);
    if (auto it = env_.find(name); it != env_.end()) return it->second;
    return std::nullopt;
}

Status FakeApp::run_process_impl(const std::string& program, const std::vector<std::string>& args) {
    std::lock_guard lock(mutex_);
    // The program and its arguments are recorded as one line, with the program first.
    if (auto failed = check(Operation::RunProcess, {}, program); !failed) return failed;
    std::vector<std::string> line{program};
    line.insert(line.end(), args.begin(), args.end());
    processes_.push_back(std::move(line));
    return {};
}

void FakeApp::set_updater(std::shared_ptr<platform::UpdaterFacility> updater) {
    std::lock_guard lock(mutex_);
    updater_ = std::move(updater);
}

// Answers the facility given to set_updater, so a test that uses updater() sets one first.
platform::UpdaterFacility& FakeApp::updater_impl() {
    std::lock_guard lock(mutex_);
    return *updater_;
}

// Only recorded: a test double's restart returns.
void FakeApp::restart_app_impl() { record("restart_app", {}); }

// The detail is the exit status kept at the time the loop is told to end.
void FakeApp::quit_impl() { record("exit_app", {}, std::to_string(exit_code())); }

// ---- FakeBuilder ------------------------------------------------------------------------

void FakeBuilder::register_plugin(platform::Facility facility) {
    facilities.push_back(facility);
    switch (facility) {
        case platform::Facility::SingleInstance: steps.push_back("plugin:single-instance"); break;
        case platform::Facility::Notification: steps.push_back("plugin:notification"); break;
        case platform::Facility::Updater: steps.push_back("plugin:updater"); break;
    }
    Builder::register_plugin(facility);
}
void FakeBuilder::on_second_instance(platform::SecondInstanceHandler handler) {
    second_instance = handler;
    Builder::on_second_instance(std::move(handler));
}
void FakeBuilder::set_menu_builder(platform::MenuBuilder builder) {
    steps.push_back("menu");
    menu_builder = builder;
    Builder::set_menu_builder(std::move(builder));
}
void FakeBuilder::on_menu_event(platform::MenuEventHandler handler) {
    steps.push_back("menu-event");
    menu_handler = handler;
    Builder::on_menu_event(std::move(handler));
}
void FakeBuilder::set_command_handler(platform::CommandHandler handler) {
    steps.push_back("commands");
    command_handler = handler;
    Builder::set_command_handler(std::move(handler));
}
// The wrapper keeps the hook's answer in setup_result and hands it on unchanged, so a failing
// setup still ends the sequence.
void FakeBuilder::set_setup(platform::SetupHook hook) {
    steps.push_back("setup");
    setup = hook;
    // The sequence runs the hook; its answer is kept for the test.
    Builder::set_setup([this, hook = std::move(hook)](platform::App& app) {
        setup_result = hook(app);
        return setup_result;
    });
}

// A non-empty build_error fails step 1. Otherwise the new FakeApp gets the command handler
// registered before the build, and configure_app runs before managed state and setup. The app is
// held in `app`, which keeps alive the pointer the sequence is given.
platform::Result<platform::Builder::Created> FakeBuilder::create_app(std::shared_ptr<const platform::AppContext> context) {
    steps.push_back("build");
    built_context = context;
    if (!build_error.empty()) return std::unexpected(build_error);
    app = std::make_shared<FakeApp>(context);
    app->set_command_handler(command_handler);
    if (configure_app) configure_app(*app);
    return app.get();
}

void FakeBuilder::install_menu(platform::App&, platform::Menu menu) { installed_menu = std::move(menu); }

// No loop runs: this marks that step 6 was reached and answers the exit status asked for so far.
int FakeBuilder::run_loop(platform::App&) {
    loop_ran = true;
    return app->exit_code();
}

int FakeBuilder::exit_status(platform::App&) { return app->exit_code(); }

}  // namespace zano::testing
