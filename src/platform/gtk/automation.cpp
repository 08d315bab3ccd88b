/*
 * Automation needs both the "--automation" argument after the program's name and an inspector
 * address beginning with a loopback host and a colon; without either, the result is false.
 */
#include "platform/gtk/automation.hpp"

#include <algorithm>

namespace zano::gtk {

bool started_by_webdriver(const std::vector<std::string>& argv, std::optional<std::string_view> inspector_server) {
    const bool flag = argv.size() > 1 && std::find(argv.begin() + 1, argv.end(), "--automation") != argv.end();
    if (!flag || !inspector_server) return false;
    for (std::string_view loopback : {"127.0.0.1:", "localhost:", "[::1]:"})
        if (inspector_server->starts_with(loopback)) return true;
    return false;
}

}  // namespace zano::gtk
