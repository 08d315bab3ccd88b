// When the application lets WebKitWebDriver drive it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zano::gtk {

// WebKitWebDriver starts the application with the arguments of its capabilities and the
// address of the inspector server it connects to in WEBKIT_INSPECTOR_SERVER. Automation is
// allowed only when both are there, the argument "--automation" (the program's name aside)
// and a server address on the loopback interface as WebKitWebDriver writes it
// ("127.0.0.1:port", "localhost:port" or "[::1]:port"), so that neither a stray argument nor a
// stray variable opens the application to remote control.
bool started_by_webdriver(const std::vector<std::string>& argv, std::optional<std::string_view> inspector_server);

}  // namespace zano::gtk
