// A small application on the real GTK backend that records what its web view reports, for
// the end-to-end tests of the backend itself (tests/e2e/test_gtk_backend.py).
//
// Its first window, "probe", loads ZANO_TEST_PAGE with every handler set; the page reads
// what happened through the command "test_events", and each event is also a line "event
// <json>" on standard output. Navigations whose address contains "refuse" and downloads whose
// address contains "nodownload" are refused. Downloads go to ZANO_TEST_DOWNLOADS. With
// ZANO_TEST_REFUSE_CLOSE set, close requests are refused from the start.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "config/config.hpp"
#include "config/embedded.hpp"
#include "platform/command.hpp"
#include "platform/gtk/gtk_backend.hpp"

namespace {

using zano::platform::App;
using zano::platform::CommandCall;
using zano::platform::DownloadEvent;
using zano::platform::Json;

// Read by every probe window's close handler. It is set at start from ZANO_TEST_REFUSE_CLOSE and
// later by the command test_refuse_close, so it is atomic rather than guarded by the log's mutex.
std::atomic<bool> refuse_close{false};
// Guards event_log, which record appends to from every handler and test_events drains.
std::mutex log_mutex;
Json event_log = Json::array();

// Each event is also written on standard output, one JSON line each, for the tests that run
// the application without WebDriver.
void record(Json event) {
    // The lock also covers the printed line, so standard output and event_log list the events in
    // the same order.
    std::lock_guard lock(log_mutex);
    std::printf("event %s\n", event.dump().c_str());
    // Flushed at once so that a test reading the pipe sees each event when it happens, not when
    // the buffer fills.
    std::fflush(stdout);
    event_log.push_back(std::move(event));
}

// Returns the fallback only when the variable is unset. A variable set to the empty string returns
// "", which main treats as unset for ZANO_TEST_REFUSE_CLOSE.
std::string env(const char* name, const char* fallback = "") {
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

const char* download_kind(DownloadEvent::Kind kind) {
    switch (kind) {
        case DownloadEvent::Kind::Requested: return "requested";
        case DownloadEvent::Kind::Finished: return "finished";
        case DownloadEvent::Kind::Failed: return "failed";
    }
    // Only reached for a value outside the three named kinds.
    return "?";
}

// What a request's gesture was: "none", "frame" or "main", followed by "+" when this request
// is the first to spend it.
std::string gesture_text(zano::platform::UserGesture& gesture) {
    using Where = zano::platform::UserGesture::Where;
    // Any place other than None or Frame is reported as "main".
    std::string where = gesture.where() == Where::None ? "none" : gesture.where() == Where::Frame ? "frame" : "main";
    // spend() both decides the "+" and spends the gesture, so this is called once per request.
    return gesture.spend() ? where + "+" : where;
}

// Each handler captures the label by value, so its events still name the window after these
// options are copied. The download handler also captures app by reference, so app must outlive the
// window.
zano::platform::WindowOptions probe_window(App& app, const std::string& label, const std::string& page) {
    zano::platform::WindowOptions options;
    options.label = label;
    options.page = zano::platform::PageAddress::external(page);
    options.title = "Probe " + label;
    options.inner_size = {900, 700};
    // Json(label).dump() gives a quoted, escaped JavaScript string, e.g. label probe gives
    // window.__probeLabel = "probe";
    options.initialization_script = "window.__probeLabel = " + Json(label).dump() + ";";
    options.handlers.on_navigation = [label](const std::string& url, zano::platform::UserGesture gesture) {
        bool allowed = url.find("refuse") == std::string::npos;
        record({{"event", "navigation"}, {"window", label}, {"url", url}, {"allowed", allowed},
                {"gesture", gesture_text(gesture)}});
        return allowed;
    };
    options.handlers.on_new_window = [label](const std::string& url, zano::platform::UserGesture gesture) {
        record({{"event", "new_window"}, {"window", label}, {"url", url}, {"gesture", gesture_text(gesture)}});
    };
    options.handlers.on_title_changed = [label](const std::string& title) {
        record({{"event", "title"}, {"window", label}, {"title", title}});
    };
    options.handlers.on_download = [label, &app](DownloadEvent& event) {
        record({{"event", "download"},
                {"kind", download_kind(event.kind)},
                {"id", event.id},
                {"url", event.url},
                {"suggested_name", event.suggested_name},
                {"destination", event.destination.string()},
                {"success", event.success}});
        // Only a Requested event may be refused or given a destination. Finished and Failed events
        // are only logged and answered with true.
        if (event.kind != DownloadEvent::Kind::Requested) return true;
        if (event.url.find("nodownload") != std::string::npos) return false;
        auto dir = std::filesystem::path(env("ZANO_TEST_DOWNLOADS", "/tmp"));
        // An empty suggested name becomes "download". The event was recorded before this line, so
        // the logged "requested" event holds the destination as the backend proposed it.
        event.destination = dir / (event.suggested_name.empty() ? "download" : event.suggested_name);
        (void)app;
        return true;
    };
    options.on_window_event = [label](zano::platform::WindowEvent& event) {
        if (event.kind() == zano::platform::WindowEventKind::CloseRequested) {
            record({{"event", "close_requested"}, {"window", label}});
            // The flag is read at each request, so a later test_refuse_close call changes how the
            // next close request is answered.
            if (refuse_close) event.refuse_close();
        }
        if (event.kind() == zano::platform::WindowEventKind::Destroyed)
            record({{"event", "destroyed"}, {"window", label}});
    };
    return options;
}

// Returns true when it takes the call, even if the answer is a rejection or comes later from a
// task or thread. It returns false for any other name.
bool handle(App& app, CommandCall call) {
    const std::string& name = call.name();
    if (name == "test_events") {
        std::lock_guard lock(log_mutex);
        // The log is taken and replaced while the lock is held, so each event is returned by
        // exactly one test_events call.
        Json events = std::move(event_log);
        event_log = Json::array();
        call.resolve(std::move(events));
        return true;
    }
    if (name == "test_caller") {
        call.resolve(call.calling_window());
        return true;
    }
    if (name == "test_answer_from_task") {
        // Answered from a worker, after a query that waits for the main thread.
        app.spawn_task([&app, call] {
            auto url = app.webview_url(call.calling_window());
            auto visible = app.is_window_visible(call.calling_window());
            auto windows = app.list_windows();
            // A failed URL query becomes the string "error: …" rather than a rejection. "visible"
            // is false both on a failed query and on a hidden window.
            call.resolve({{"url", url ? *url : "error: " + url.error()},
                          {"visible", visible && *visible},
                          {"windows", windows}});
        });
        return true;
    }
    if (name == "test_answer_from_thread") {
        // The thread gets a 256 KiB stack. It waits 50 ms and then rejects, so the rejection
        // arrives well after handle has returned.
        auto started = app.spawn_thread("probe-thread", 256 * 1024, [&app, call] {
            app.sleep_for(std::chrono::milliseconds(50));
            call.reject("rejected from a thread");
        });
        // If the thread cannot start, the call is rejected with that error so that it is still
        // answered.
        if (!started) call.reject(started.error());
        return true;
    }
    // Returning true claims the call, so no other handler answers it and it stays pending.
    if (name == "test_drop") return true;  // the call is dropped unanswered
    if (name == "test_refuse_close") {
        auto refuse = call.bool_arg("refuse");
        // A missing or non-boolean "refuse" is rejected with bool_arg's own error, and the flag is
        // left unchanged.
        if (!refuse) {
            call.reject(refuse.error());
            return true;
        }
        refuse_close = *refuse;
        call.resolve(nullptr);
        return true;
    }
    if (name == "test_badge") {
        auto count = call.args().value("count", Json(nullptr));
        std::optional<std::int64_t> badge;
        // Only an integer sets a badge. {"count":3} passes 3, while a missing count, null or "3"
        // passes an empty optional.
        if (count.is_number_integer()) badge = count.get<std::int64_t>();
        auto set = app.set_badge_count(badge);
        if (set)
            call.resolve(nullptr);
        else
            call.reject(set.error());
        return true;
    }
    if (name == "test_notify") {
        app.spawn_task([&app, call] {
            auto sent = app.send_notification("ZANO", "Essai");
            // A failed notification still resolves the call, as {"sent":false,"error":…}. It is
            // never a rejection.
            call.resolve({{"sent", sent.has_value()}, {"error", sent ? "" : sent.error()}});
        });
        return true;
    }
    if (name == "test_open_window") {
        auto label = call.string_arg("label");
        auto url = call.string_arg("url");
        if (!label || !url) {
            call.reject("label and url expected");
            return true;
        }
        // Built from a task, as the shell opens its pop-ups.
        app.spawn_task([&app, call, label = *label, url = *url] {
            auto built = app.build_window(probe_window(app, label, url));
            if (built)
                call.resolve(nullptr);
            else
                call.reject(built.error());
        });
        return true;
    }
    if (name == "test_eval") {
        auto label = call.string_arg("label");
        auto script = call.string_arg("script");
        if (!label || !script) {
            call.reject("label and script expected");
            return true;
        }
        app.spawn_task([&app, call, label = *label, script = *script] {
            auto evaluated = app.eval_in_webview(label, script);
            if (evaluated)
                call.resolve(nullptr);
            else
                call.reject(evaluated.error());
        });
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Any non-empty value turns refusal on from the first close request.
    refuse_close = !env("ZANO_TEST_REFUSE_CLOSE").empty();
    auto context = zano::config::build_app_context(zano::config::embedded_assets());
    // If the context fails, the error is printed and the program exits with 1 before the GTK
    // builder is made.
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().c_str());
        return 1;
    }
    auto builder = zano::gtk::make_builder(argc, argv);
    builder->set_command_handler(handle);
    builder->set_menu_builder([](App& app) -> zano::platform::Result<zano::platform::Menu> {
        using zano::platform::StandardMenuItem;
        // Every creation succeeds in this backend unless an accelerator cannot be bound.
        auto file = app.new_submenu("Fichier");
        auto edit = app.new_submenu("Édition");
        auto item = app.menu_item("probe-item", "Élément d’essai", "CmdOrCtrl+Shift+K");
        auto separator = app.menu_separator();
        auto hide = app.standard_menu_item(StandardMenuItem::Hide);
        auto close = app.standard_menu_item(StandardMenuItem::CloseWindow);
        auto copy = app.standard_menu_item(StandardMenuItem::Copy);
        auto select_all = app.standard_menu_item(StandardMenuItem::SelectAll);
        // Every result is checked before it is dereferenced, and one failure refuses the whole
        // menu.
        if (!file || !edit || !item || !separator || !hide || !close || !copy || !select_all)
            return std::unexpected(std::string("menu item refused"));
        // The first submenu holds the item, a separator, Hide and Close Window. The second holds
        // Copy and Select All.
        auto built_file = app.build_submenu(*file, {*item, *separator, *hide, *close});
        auto built_edit = app.build_submenu(*edit, {*copy, *select_all});
        if (!built_file || !built_edit) return std::unexpected(std::string("submenu refused"));
        return app.build_menu({*built_file, *built_edit});
    });
    builder->on_menu_event([](App& app, const std::string& id) {
        auto focused = app.is_window_focused("probe");
        // "probe_focused" is false when the query fails as well as when the probe window lacks
        // focus.
        record({{"event", "menu"}, {"id", id}, {"probe_focused", focused && *focused}});
    });
    // The first window is always labelled "probe" and loads ZANO_TEST_PAGE, or about:blank when it
    // is unset.
    builder->set_setup([](App& app) { return app.build_window(probe_window(app, "probe", env("ZANO_TEST_PAGE", "about:blank"))); });
    auto ended = builder->build_and_run(*context);
    // A normal end returns the run's exit code. A failure prints its message and returns 1.
    if (ended) return ended->exit_code;
    std::fprintf(stderr, "%s\n", ended.error().message.c_str());
    return 1;
}
