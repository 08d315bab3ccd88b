// Messages shown inside a platform page through the page's own alert object
// (`window.ZANOAlerts`), used by the downloads and the zoom.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace zano::shell {

// The functions of the page's `ZANOAlerts` object that the shell calls.
enum class AlertKind { Info, Success, Error };

// "info", "success" or "error": the name of the function the page defines.
std::string_view alert_kind_name(AlertKind kind);

// The script that calls the page's alert function of `kind` with `text`, which travels as a
// JSON string (quotes, backslashes and control characters escaped, everything else as is;
// bytes that are not UTF-8 become U+FFFD). A page without that function runs nothing.
std::string page_alert_script(AlertKind kind, std::string_view text);

// Posts the alert script to the web view of window `label` without waiting; a failure to
// evaluate it is ignored. Any thread.
void show_page_alert(platform::App& app, const std::string& label, AlertKind kind, std::string_view text);

}  // namespace zano::shell
