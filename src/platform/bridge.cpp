/*
 * Holds both sides of the page bridge. page_interface_script returns a script that freezes
 * window.__ZANO__ into a page; it turns each call into a {cmd, args} JSON text posted on the
 * "zano" channel and parses the reply text. route_page_call receives that text and rejects
 * malformed messages. It checks the layer's own commands against the permission table and runs
 * them in run_framework_command, and it hands every other name to the application's handler. A
 * handler that is absent or returns false leads to a "not found" reject.
 */
#include "platform/bridge.hpp"

namespace zano::platform {

// The __ZANO__ guard turns a second injection into a no-op, a page without the channel gets no
// interface, and an undefined args is sent as {}, the same default the host applies.
std::string page_interface_script() {
    // The channel is captured before any page script runs, so a page that later replaces
    // window.webkit cannot redirect the shell's own calls.
    return R"JS((function () {
  if (window.__ZANO__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.zano;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  function invoke(cmd, args) {
    var message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message || e));
    }
    return post(message).then(function (text) { return JSON.parse(text); }, function (error) {
      throw (error && typeof error === 'object' && 'message' in error) ? error.message : String(error);
    });
  }
  Object.defineProperty(window, '__ZANO__', {
    value: Object.freeze({
      core: Object.freeze({ invoke: invoke }),
      notification: Object.freeze({
        sendNotification: function (options) { return invoke('notification|notify', { options: options }); },
        isPermissionGranted: function () { return invoke('notification|is_permission_granted', {}); }
      }),
      updater: Object.freeze({
        check: function () { return invoke('updater|check', {}); }
      })
    }),
    writable: false, enumerable: false, configurable: false
  });
})();)JS";
}

// Matched by prefix only, so a name such as "core:foo" still counts as the layer's: it goes
// through the permission check and run_framework_command and never reaches the application
// handler.
bool is_framework_command(const std::string& name) {
    return name.starts_with("core:") || name.starts_with("notification|") || name.starts_with("updater|");
}

namespace {

// The layer's own commands. Each answers for the window it names, or the caller's.
Result<Json> run_framework_command(App& app, const std::string& name, const Json& args, const std::string& caller) {
    // A string "label" argument points the window queries at another window, while an absent or
    // non-string label keeps the caller; for example {"label":"main"} sent from "settings" asks
    // about main.
    std::string label = caller;
    if (args.is_object() && args.contains("label") && args["label"].is_string()) label = args["label"].get<std::string>();
    const auto& ctx = app.context();
    if (name == "core:app|name") return Json(ctx.package.name);
    if (name == "core:app|version") return Json(ctx.package.version.to_string());
    if (name == "core:app|identifier") return Json(ctx.identifier);
    if (name == "core:window|list") return Json(app.list_windows());
    // Each window query passes the facility's error message on unchanged.
    if (name == "core:window|inner_size") {
        auto size = app.window_inner_size(label);
        if (!size) return std::unexpected(size.error());
        return Json{{"width", size->width}, {"height", size->height}};
    }
    if (name == "core:window|scale_factor") {
        auto v = app.window_scale_factor(label);
        if (!v) return std::unexpected(v.error());
        return Json(*v);
    }
    if (name == "core:window|is_focused") {
        auto v = app.is_window_focused(label);
        if (!v) return std::unexpected(v.error());
        return Json(*v);
    }
    if (name == "core:window|is_visible") {
        auto v = app.is_window_visible(label);
        if (!v) return std::unexpected(v.error());
        return Json(*v);
    }
    if (name == "core:window|is_maximized") {
        auto v = app.is_window_maximized(label);
        if (!v) return std::unexpected(v.error());
        return Json(*v);
    }
    // Every name not matched above, whatever its prefix, is answered as not found.
    return std::unexpected("command " + name + " not found");
}

}  // namespace

void route_page_call(App& app, const CommandHandler& handler, const std::string& window_label,
                     const std::string& message, std::shared_ptr<Responder> responder) {
    // Parses without exceptions: malformed text gives a discarded value, checked on the next line,
    // instead of throwing.
    Json parsed = Json::parse(message, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
        responder->reject("invalid command message");
        return;
    }
    std::string name = parsed["cmd"].get<std::string>();
    // A missing args becomes an empty object; an args that is not an object, null or an array
    // included, is refused.
    Json args = parsed.contains("args") ? parsed["args"] : Json::object();
    if (!args.is_object()) {
        responder->reject("invalid args for command `" + name + "`: expected a map");
        return;
    }

    if (is_framework_command(name)) {
        auto page = app.webview_url(window_label);
        // Whether the page is local comes from the window's current URL; when the URL cannot be
        // read, the call counts as not local.
        bool local = page && is_local_page_url(*page);
        if (!permission_admits(app.context().permissions, name, local, window_label)) {
            responder->reject(name + " not allowed. Permissions associated with this command: none");
            return;
        }
        auto answer = run_framework_command(app, name, args, window_label);
        if (answer)
            responder->resolve(std::move(*answer));
        else
            responder->reject(std::move(answer.error()));
        return;
    }

    // When the handler returns true, it owns the answer through the responder carried in the
    // CommandCall; a missing handler and a false return both reject here.
    if (!handler || !handler(app, CommandCall(name, std::move(args), window_label, responder)))
        responder->reject("command " + name + " not found");
}

}  // namespace zano::platform
