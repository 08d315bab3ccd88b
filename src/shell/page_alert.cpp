#include "shell/page_alert.hpp"

#include <nlohmann/json.hpp>

#include "url/text.hpp"

namespace zano::shell {

std::string_view alert_kind_name(AlertKind kind) {
    switch (kind) {
        case AlertKind::Info: return "info";
        case AlertKind::Success: return "success";
        case AlertKind::Error: return "error";
    }
    return "info";
}

std::string page_alert_script(AlertKind kind, std::string_view text) {
    // Non-ASCII stays as it is (no \u escapes); a text that is not UTF-8 must not throw out of
    // a window handler, so its bad bytes are replaced.
    const std::string argument = zano::text::json_string(text);
    const std::string_view name = alert_kind_name(kind);
    std::string script;
    script.reserve(64 + 2 * name.size() + argument.size());
    script += "window.ZANOAlerts&&typeof ZANOAlerts.";
    script += name;
    script += "==='function'&&ZANOAlerts.";
    script += name;
    script += '(';
    script += argument;
    script += ");";
    return script;
}

void show_page_alert(platform::App& app, const std::string& label, AlertKind kind, std::string_view text) {
    // A window closed since it was picked has nobody to tell: dropped.
    (void)app.eval_in_webview(label, page_alert_script(kind, text));
}

}  // namespace zano::shell
