// The setup hook: loads and repairs the settings, registers the application state and opens
// the local settings window.
#pragma once

#include "platform/platform.hpp"
#include "settings/settings.hpp"

namespace zano::app {

// The settings as the hook keeps them for the run: decoded (or the defaults), filtered,
// clamped, migrated from the legacy sources, with the active server repaired. Writes nothing.
settings::Settings load_settings(platform::App& app, const std::filesystem::path& config_dir);

platform::Status setup_app(platform::App& app);

}  // namespace zano::app
