#include "shell/settings_window.hpp"
#include "shell/shell.hpp"

namespace zano::shell {

void on_main_window_event(platform::App& app, platform::WindowEvent& event) {
    if (event.kind() != platform::WindowEventKind::CloseRequested) return;
    // The window's size, maximised state and zoom are to be stored here, before the settings
    // window comes back; "main" is never kept open.
    raise_settings_window(app, false);
}

}  // namespace zano::shell
