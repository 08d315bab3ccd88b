// The application's fixed configuration: identity, the policy of the local page, the update
// facility's settings and the permission table of the layer's own commands.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/context.hpp"

namespace zano::config {

inline constexpr const char* kProductName = "ZANO Desktop";
// What the framework and the updater report; the build sets it (ZANO_APP_VERSION) so that a
// release can be made newer without touching the code.
inline constexpr const char* kAppVersion = ZANO_APP_VERSION;
// What the system's own texts carry, set once by the build (ZANO_SHELL_VERSION).
inline constexpr const char* kShellVersion = ZANO_SHELL_VERSION;
inline constexpr const char* kIdentifier = "org.zoni.desktop";
// The user agent of the probe.
inline constexpr const char* kUserAgent = "ZANO-Desktop/" ZANO_SHELL_VERSION;
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'";

// The update-signing public key (Base64 of a minisign public-key file), chosen per program at
// link time (cmake/UpdateKey.cmake): the deployment's key, or the tests' key in test programs.
std::string updater_public_key();

// The layer's commands granted to the local page in the window "settings".
const std::vector<std::string>& granted_framework_commands();

// Builds the context from the embedded page table; fails with the version parser's message
// when the version text is no semantic version.
std::expected<std::shared_ptr<platform::AppContext>, std::string> build_app_context(platform::EmbeddedAssets assets);

// The labels of the two fixed windows: the local settings page and the main platform window.
// Here, below every module that names them, so that naming them creates no dependency.
inline constexpr const char* kSettingsLabel = "settings";
inline constexpr const char* kMainLabel = "main";

}  // namespace zano::config
