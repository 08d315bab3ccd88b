// Self-update: the delayed and on-demand checks against the active server, the pending
// update, the banner that tells the user, and the installation.
//
// Every outcome reaches the user as a banner inside a page (`show_update_banner`); nothing
// here returns an error. The checks and the installation run as tasks on the async runtime;
// `start_*` return at once and may be called from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace zano::update {

// The reserved route that starts installing the pending update, from the local page or from a
// platform page; the windows' navigation handlers turn it into start_update_install.
inline constexpr const char* kInstallRoute = "/__zano_update__/install";

enum class CheckMode { Silent, Interactive };

inline constexpr std::chrono::seconds kFirstCheckDelay{8};
inline constexpr std::chrono::seconds kRequestTimeout{25};
inline constexpr std::string_view kUpdateChannel = "desktop";
inline constexpr std::string_view kEndpointPath = "/api/v1/apps/updates/";
// A fixed update base a build may carry in place of the active server; none in this build.
inline constexpr std::string_view kBuildTimeUpdateBase = "";

// Waits eight seconds, then starts a silent check. The body of the setup hook's thread.
void delayed_update_check(platform::App& app);
// Starts `run_update_check` as a detached task; returns at once.
void start_update_check(platform::App& app, CheckMode mode);
// One check: asks the update endpoint, stores an update found and tells the user. A silent
// check speaks only when it finds an update. A copy that cannot replace itself is told of the
// release and of how to install it, with no accept button, and stores nothing: it never
// downloads a package it could not install.
void run_update_check(platform::App& app, CheckMode mode);

// The endpoint below the origin of `base` ("https://host[:port]/api/v1/apps/updates/desktop/
// {{target}}/{{arch}}/{{current_version}}/", the braces percent-encoded as a URL writes
// them), or nullopt when `base` is no https address.
std::optional<std::string> update_endpoint(std::string_view base);

// The banner's payload.
struct UpdateBanner {
    std::string title;
    std::string text;
    std::optional<std::string> accept;  // the accept button's label; none: a banner that closes itself
    std::string route = kInstallRoute;
};
// Compact JSON, keys in sorted order ("accept", "route", "text", "title"), UTF-8 as is.
std::string update_banner_json(const UpdateBanner& banner);
// The script that draws the banner in a page: the fixed banner function applied to the payload.
std::string update_banner_script(const UpdateBanner& banner);
// Shows the banner in the focused window, else in a visible one; with neither, nowhere.
void show_update_banner(platform::App& app, const std::string& title, const std::string& text,
                        std::optional<std::string> accept);

// For a copy that cannot replace itself, the one sentence that tells the user how it is
// updated instead; empty for a copy that can.
std::string update_method_text(platform::UpdateMethod method);

// Starts `install_pending_update` as a detached task; returns at once. Called on the main
// thread by the navigation handlers of the install route.
void start_update_install(platform::App& app);
// Takes the pending update out, makes sure this copy can still replace itself, downloads it,
// checks its signature, installs it and has the main loop restart the application; on a
// failure tells the user, and the running version stays.
void install_pending_update(platform::App& app);

}  // namespace zano::update
