// The application menu and its actions.
#pragma once

#include <string>

#include "platform/platform.hpp"

namespace zano::menu {

platform::Result<platform::Menu> build_app_menu(platform::App& app);
void on_menu_event(platform::App& app, const std::string& id);

}  // namespace zano::menu
