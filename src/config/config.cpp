/*
 * Builds the framework's application context from the embedded constants: package details with the
 * parsed version, identifier, content policy, updater settings with an empty endpoint list, the
 * permission table, the assets and the window icon. It fails only when kAppVersion does not parse
 * as a semantic version.
 */
#include "config/config.hpp"

#include <nlohmann/json.hpp>

#include "config/embedded.hpp"

namespace zano::config {

// Built on the first call and shared by every later one; these names are the keys of the
// permission table.
const std::vector<std::string>& granted_framework_commands() {
    static const std::vector<std::string> commands = {
        "core:app|name",          "core:app|version",          "core:app|identifier",
        "core:window|list",       "core:window|inner_size",    "core:window|scale_factor",
        "core:window|is_focused", "core:window|is_visible",    "core:window|is_maximized",
    };
    return commands;
}

std::expected<std::shared_ptr<platform::AppContext>, std::string> build_app_context(platform::EmbeddedAssets assets) {
    auto version = platform::parse_semver(kAppVersion);
    // The error text carries the version text that failed to parse.
    if (!version) return std::unexpected(std::string("invalid version ") + kAppVersion);

    auto context = std::make_shared<platform::AppContext>();
    context->package = {kProductName, *version, "ZANO", "Application desktop ZANO", "zano-desktop"};
    context->identifier = kIdentifier;
    context->content_security_policy = kContentSecurityPolicy;
    context->facility_settings = std::make_shared<const nlohmann::ordered_json>(nlohmann::ordered_json{
        {"updater", {{"endpoints", nlohmann::ordered_json::array()}, {"pubkey", updater_public_key()}}}});

    // One grant: the local page in the window "settings". Nothing of the notification or
    // updater facilities is granted to anyone.
    for (const auto& command : granted_framework_commands())
        context->permissions.allowed[command] = {
            // Each granted command has one entry: local origin, window "settings" only, and an
            // empty last field.
            platform::PermissionEntry{platform::PermissionOrigin::Local, {kSettingsLabel}, {}}};

    context->assets = std::move(assets);
    auto icon = default_window_icon();
    // The icon bytes are copied into the context's own buffer.
    context->default_icon_rgba.assign(icon.begin(), icon.end());
    context->with_global_page_interface = true;
    return context;
}

}  // namespace zano::config
