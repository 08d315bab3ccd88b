#include "menu/menu.hpp"

namespace zano::menu {

// The platform's sections and their shortcuts come with the platform windows' menu; until
// then the application has no menu bar of its own.
platform::Result<platform::Menu> build_app_menu(platform::App&) { return platform::Menu{}; }

void on_menu_event(platform::App&, const std::string&) {}

}  // namespace zano::menu
