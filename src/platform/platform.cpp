/*
 * Routes the backend-neutral App calls, each of which forwards to a backend hook ending in
 * `_impl`, mostly through `await` or `awaited` so the backend work happens on the main thread, and
 * checks a window's label before any per-window hook runs. Menu items are built as plain values
 * and only checked for shape. CommandCall turns a bridge call's JSON arguments into typed values
 * and hands back its answer. Builder::build_and_run starts an app in a fixed order: create,
 * initial state, setup, menu, then the loop. The two URL helpers recognise pages served on the
 * local scheme.
 */
#include "platform/platform.hpp"

#include <algorithm>
#include <future>

#include "platform/command.hpp"
#include "url/url.hpp"

namespace zano::platform {

// The menu builders only fill in MenuItem values and never touch the backend, so they cannot fail;
// the Result type keeps them in line with the checked builders below.
Result<MenuItem> App::new_submenu_impl(const std::string& title) {
    MenuItem m;
    m.kind = MenuItem::Kind::Submenu;
    m.text = title;
    return m;
}

Result<MenuItem> App::menu_item_impl(const std::string& id, const std::string& text,
                                     const std::optional<std::string>& accelerator) {
    MenuItem m;
    m.kind = MenuItem::Kind::Item;
    m.id = id;
    m.text = text;
    m.accelerator = accelerator;
    return m;
}

Result<MenuItem> App::menu_separator_impl() {
    MenuItem m;
    m.kind = MenuItem::Kind::Separator;
    return m;
}

Result<MenuItem> App::standard_menu_item_impl(StandardMenuItem kind) {
    MenuItem m;
    m.kind = MenuItem::Kind::Standard;
    m.standard = kind;
    return m;
}

Result<MenuItem> App::build_submenu_impl(MenuItem submenu, std::vector<MenuItem> items) {
    // Only a Submenu takes children: a Separator or Item passed here yields "not a submenu", and
    // `items` are dropped.
    if (submenu.kind != MenuItem::Kind::Submenu) return std::unexpected(std::string("not a submenu"));
    submenu.items = std::move(items);
    return submenu;
}

Result<Menu> App::build_menu_impl(std::vector<MenuItem> submenus) {
    // A single non-submenu entry fails the whole bar. An empty vector passes and gives a Menu with
    // no submenus.
    for (const auto& submenu : submenus)
        if (submenu.kind != MenuItem::Kind::Submenu) return std::unexpected(std::string("a menu bar holds submenus only"));
    return Menu{std::move(submenus)};
}

// ---- App: the threading rules and the window look-up, for every backend ----------------

namespace {

std::string window_not_found(const std::string& label) { return "window not found: " + label; }

}  // namespace

// When already on the main thread, the work runs inline: posting it and then blocking on the
// future would leave the main thread waiting for a task that only it could run.
void App::await(const std::function<void()>& work) {
    if (on_main_thread_impl()) {
        work();
        return;
    }
    // Shared with the queued work, which may still be finishing `set_value` when the waiter
    // wakes up and returns.
    auto done = std::make_shared<std::promise<void>>();
    auto ran = done->get_future();
    // `work` is captured by reference, which holds only because `ran.get()` blocks this frame
    // until `set_value` has been reached.
    post_impl([&work, done] {
        work();
        done->set_value();
    });
    ran.get();
}

// The label check and the hook run one right after the other inside one awaited call, so the hook
// is reached only for a label the backend reported as present.
template <class F>
auto App::on_window(const std::string& label, F hook) -> std::invoke_result_t<F> {
    return awaited([&]() -> std::invoke_result_t<F> {
        // The hook's result type must accept a `std::unexpected<std::string>`, which is why every
        // caller's hook returns a Status or a Result.
        if (!has_window_impl(label)) return std::unexpected(window_not_found(label));
        return hook();
    });
}

Status App::build_window(WindowOptions options) {
    return awaited([&]() -> Status {
        // An empty label is refused before the duplicate check. Building a second window labelled
        // `main` returns "a window with label `main` already exists" without calling the backend.
        if (options.label.empty()) return std::unexpected(std::string("a window needs a label"));
        if (has_window_impl(options.label))
            return std::unexpected("a window with label `" + options.label + "` already exists");
        return build_window_impl(std::move(options));
    });
}

bool App::find_window(const std::string& label) {
    return awaited([&] { return has_window_impl(label); });
}

std::vector<std::string> App::list_windows() {
    return awaited([&] { return window_labels_impl(); });
}

void App::set_window_event_handler(const std::string& label, std::function<void(WindowEvent&)> handler) {
    // An unknown label is ignored silently, with no error, and the handler is then never moved
    // from.
    await([&] {
        if (has_window_impl(label)) set_window_event_handler_impl(label, std::move(handler));
    });
}

Status App::show_window(const std::string& label) {
    return on_window(label, [&] { return show_window_impl(label); });
}
Status App::unminimize_window(const std::string& label) {
    return on_window(label, [&] { return unminimize_window_impl(label); });
}
Status App::focus_window(const std::string& label) {
    return on_window(label, [&] { return focus_window_impl(label); });
}
Status App::hide_window(const std::string& label) {
    return on_window(label, [&] { return hide_window_impl(label); });
}
Status App::close_window(const std::string& label) {
    return on_window(label, [&] { return close_window_impl(label); });
}
Result<bool> App::is_window_focused(const std::string& label) {
    return on_window(label, [&] { return is_window_focused_impl(label); });
}
Result<bool> App::is_window_visible(const std::string& label) {
    return on_window(label, [&] { return is_window_visible_impl(label); });
}
Result<bool> App::is_window_maximized(const std::string& label) {
    return on_window(label, [&] { return is_window_maximized_impl(label); });
}
Result<PhysicalSize> App::window_inner_size(const std::string& label) {
    return on_window(label, [&] { return window_inner_size_impl(label); });
}
Result<double> App::window_scale_factor(const std::string& label) {
    return on_window(label, [&] { return window_scale_factor_impl(label); });
}
Status App::set_window_title(const std::string& label, const std::string& title) {
    return on_window(label, [&] { return set_window_title_impl(label, title); });
}
Status App::set_badge_count(std::optional<std::int64_t> count) {
    return awaited([&] { return set_badge_count_impl(count); });
}
Status App::request_user_attention(const std::string& label, std::optional<AttentionKind> kind) {
    return on_window(label, [&] { return request_user_attention_impl(label, kind); });
}
void App::prepare_web_process(const std::string& site) {
    await([&] { prepare_web_process_impl(site); });
}

Status App::eval_in_webview(const std::string& label, const std::string& script) {
    return on_window(label, [&] { return eval_in_webview_impl(label, script); });
}
Result<std::string> App::webview_url(const std::string& label) {
    return on_window(label, [&] { return webview_url_impl(label); });
}
Status App::navigate_webview(const std::string& label, const std::string& url) {
    return on_window(label, [&] { return navigate_webview_impl(label, url); });
}
Status App::set_webview_zoom(const std::string& label, double zoom) {
    return on_window(label, [&] { return set_webview_zoom_impl(label, zoom); });
}
Status App::print_webview(const std::string& label) {
    return on_window(label, [&] { return print_webview_impl(label); });
}

Status App::send_notification(const std::string& title, const std::string& body) {
    // Waiting here blocks until the answer arrives, and post_notification delivers that answer
    // through post_impl. On the main thread this would wait on a task that only this thread could
    // run, so the call is refused instead.
    if (on_main_thread_impl())
        return std::unexpected(
            std::string("send_notification waits for the notification service: not on the main thread"));
    auto answer = std::make_shared<std::promise<Status>>();
    auto outcome = answer->get_future();
    post_notification(title, body, [answer](const Status& status) { answer->set_value(status); });
    return outcome.get();
}

void App::post_notification(const std::string& title, const std::string& body,
                            std::function<void(const Status&)> done) {
    // The backend may answer at once, on any thread: the answer is posted whatever it does.
    post_notification_impl(title, body, [this, done = std::move(done)](const Status& outcome) {
        // `done` is always posted, never called directly, so even a backend that answers inside
        // post_notification_impl does not run `done` within this call.
        post_impl([done, outcome] { done(outcome); });
    });
}

void App::restart_app() {
    post_impl([this] { restart_app_impl(); });
}

void App::exit_app(int code) {
    // The code is recorded before the quit is posted. The quit itself is queued through post_impl
    // rather than run on the calling thread.
    exit_code_ = code;
    post_impl([this] { quit_impl(); });
}

namespace {

// Type names for argument errors: signed, unsigned and floating numbers all read "number", arrays
// "sequence", objects "map", and any other kind "value".
const char* json_kind(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "boolean";
        case Json::value_t::string: return "string";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return "number";
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

// For example, a bad `url` on command `open` reads "invalid args `url` for command `open`: "
// followed by the detail.
std::string arg_error(const std::string& command, const std::string& key, const std::string& detail) {
    return "invalid args `" + key + "` for command `" + command + "`: " + detail;
}

// Finds `key` in the call's arguments: nullptr when absent (or when the arguments are not
// an object, which the bridge never sends).
const Json* find_arg(const Json& args, const std::string& key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

}  // namespace

Result<std::string> CommandCall::string_arg(const std::string& key) const {
    const Json* v = find_arg(args_, key);
    // A null counts as missing for a required key. With command `open` and key `url`, the message
    // repeats both: "...: command open missing required key url".
    if (!v || v->is_null())
        return std::unexpected(arg_error(name_, key, "command " + name_ + " missing required key " + key));
    if (!v->is_string())
        return std::unexpected(arg_error(name_, key, std::string("invalid type: ") + json_kind(*v) + ", expected a string"));
    return v->get<std::string>();
}

Result<std::optional<std::string>> CommandCall::optional_string_arg(const std::string& key) const {
    const Json* v = find_arg(args_, key);
    // For an optional key, absent and null both give an empty optional, but a value of the wrong
    // type is still an error.
    if (!v || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string())
        return std::unexpected(arg_error(name_, key, std::string("invalid type: ") + json_kind(*v) + ", expected a string"));
    return std::optional<std::string>{v->get<std::string>()};
}

Result<bool> CommandCall::bool_arg(const std::string& key) const {
    const Json* v = find_arg(args_, key);
    if (!v || v->is_null())
        return std::unexpected(arg_error(name_, key, "command " + name_ + " missing required key " + key));
    if (!v->is_boolean())
        return std::unexpected(arg_error(name_, key, std::string("invalid type: ") + json_kind(*v) + ", expected a boolean"));
    return v->get<bool>();
}

Result<std::optional<bool>> CommandCall::optional_bool_arg(const std::string& key) const {
    const Json* v = find_arg(args_, key);
    if (!v || v->is_null()) return std::optional<bool>{};
    if (!v->is_boolean())
        return std::unexpected(arg_error(name_, key, std::string("invalid type: ") + json_kind(*v) + ", expected a boolean"));
    return std::optional<bool>{v->get<bool>()};
}

// Three outcomes: an error is rejected, prepared JsonText goes through resolve_text as it stands,
// and any other value is a Json passed to resolve.
void CommandCall::respond(Result<Answer> answer) const {
    if (!answer) {
        reject(std::move(answer.error()));
    } else if (auto* text = std::get_if<JsonText>(&*answer)) {
        resolve_text(std::move(*text));
    } else {
        resolve(std::get<Json>(std::move(*answer)));
    }
}

bool Builder::has_facility(Facility facility) const {
    // A linear search, so listing a facility twice changes nothing.
    return std::find(facilities_.begin(), facilities_.end(), facility) != facilities_.end();
}

RunResult Builder::build_and_run(std::shared_ptr<const AppContext> context) {
    auto created = create_app(std::move(context));
    // Each failing step is tagged with its StartFailure step (Build, Setup or Menu), so a caller
    // can tell where start-up stopped.
    if (!created) return std::unexpected(StartFailure{StartFailure::Step::Build, std::move(created).error()});
    // When creation hands over instead of yielding an App, no initial state, setup, menu or loop
    // runs, and only its exit code is returned.
    if (const auto* handed = std::get_if<HandedOver>(&*created)) return RunEnd{RunEnd::Kind::HandedOver, handed->exit_code};
    App& app = *std::get<App*>(*created);

    // The initial state is applied before setup, so setup already sees it.
    for (auto& apply : initial_state_) apply(app);

    if (setup_) {
        // A failed setup returns before the menu is built.
        if (auto done = setup_(app); !done)
            return std::unexpected(StartFailure{StartFailure::Step::Setup, std::move(done).error()});
    }

    // The menu goes into the windows that setup opened and into every later one.
    if (menu_builder_) {
        auto menu = menu_builder_(app);
        if (!menu)
            return std::unexpected(StartFailure{StartFailure::Step::Menu, "failed to build the menu: " + menu.error()});
        install_menu(app, std::move(*menu));
    }

    // A setup that opened no window leaves nothing to run for.
    if (app.list_windows().empty()) return RunEnd{RunEnd::Kind::NoWindow, exit_status(app)};
    return RunEnd{RunEnd::Kind::LoopEnded, run_loop(app)};
}

bool is_local_page_url(const std::string& text) {
    auto parsed = url::parse_url(text);
    // Any URL with the local scheme counts here, whatever its host or port, unlike local_page_path
    // below.
    return parsed && parsed->scheme == kLocalScheme;
}

std::optional<std::string> local_page_path(std::string_view text) {
    auto parsed = url::parse_url(text);
    // The local scheme is not one of the web's special schemes: its host is kept as written
    // and a backslash is no path separator, so in "zano://localhost\@x/" the host is "x".
    if (!parsed || parsed->scheme != kLocalScheme || parsed->host != "localhost" || parsed->port) return std::nullopt;
    return parsed->path.empty() ? std::string("/") : parsed->path;
}

}  // namespace zano::platform
