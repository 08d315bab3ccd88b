/*
 * Turns a window's NavigationFence into a WebKit content rule list, and sorts each navigation into
 * one the handler is asked about now or one left to that rule list. fence_home derives the origin
 * text from a page address, with no trailing "/". fence_rules escapes that origin and emits rules
 * in this order: a wall that blocks every top-frame document, exceptions for the home origin and
 * its blob addresses, then case-sensitive blocks for each reserved path in any frame. within_home
 * and route_navigation test parsed addresses against the same "home/" prefix, so the rules and the
 * routing agree on what counts as home.
 */
#include "platform/gtk/navigation_policy.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "url/url.hpp"

namespace zano::gtk {

namespace {

// A regular expression that matches `text` literally. WebKit's rule patterns know no "|", so
// nothing here needs one.
std::string literal(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (std::string_view(".^$*+?()[]{}|\\").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// Every rule's trigger matches only document loads, so scripts, images and other subresources are
// never refused here; top_frame_only limits the rule to the main frame, and case_sensitive is
// asked only for the reserved paths.
nlohmann::json rule(std::string pattern, const char* action, bool top_frame_only, bool case_sensitive) {
    nlohmann::json trigger = {{"url-filter", std::move(pattern)}, {"resource-type", {"document"}}};
    if (top_frame_only) trigger["load-context"] = {"top-frame"};
    if (case_sensitive) trigger["url-filter-is-case-sensitive"] = true;
    return {{"trigger", std::move(trigger)}, {"action", {{"type", action}}}};
}

}  // namespace

std::optional<std::string> fence_home(std::string_view page) {
    auto address = url::parse_url(page);
    if (!address || !address->host || address->host->empty()) return std::nullopt;
    return address->scheme + "://" + address->host_with_port();
}

std::string fence_rules(const NavigationFence& fence) {
    // Order matters: "ignore-previous-rules" cancels only the rules above it, so the home
    // origin's exception comes after the wall and the reserved paths after the exception.
    const std::string home = literal(fence.home + "/");
    nlohmann::json rules = nlohmann::json::array();
    rules.push_back(rule(".*", "block", true, false));
    rules.push_back(rule("^" + home, "ignore-previous-rules", true, false));
    rules.push_back(rule("^blob:" + home, "ignore-previous-rules", true, false));
    for (const auto& path : fence.reserved_paths) {
        // The path ends the address, or a query or fragment follows it.
        const std::string reserved = "^" + home + literal(path.starts_with('/') ? path.substr(1) : path);
        rules.push_back(rule(reserved + "$", "block", false, true));
        rules.push_back(rule(reserved + "[?#]", "block", false, true));
    }
    return rules.dump();
}

bool within_home(std::string_view target, const NavigationFence& fence) {
    auto address = url::parse_url(target);
    if (!address) return false;
    const std::string href = address->href();
    const std::string prefix = fence.home + "/";
    return href.starts_with(prefix) || href.starts_with("blob:" + prefix);
}

NavigationRoute route_navigation(std::string_view target, const NavigationFence& fence) {
    // Per the header, the main frame's rare navigation to "about:srcdoc" is caught when its load
    // starts, so it is not asked about here.
    if (target == "about:srcdoc") return NavigationRoute::LeaveToFence;
    auto address = url::parse_url(target);
    if (!address) return NavigationRoute::AskNow;
    if (within_home(target, fence)) {
        // The parsed path must equal an entry exactly, and an address with an opaque path never
        // counts as reserved; a reserved home path is left to the fence's any-frame block.
        const bool reserved = !address->opaque_path && std::find(fence.reserved_paths.begin(), fence.reserved_paths.end(),
                                                                 address->path) != fence.reserved_paths.end();
        return reserved ? NavigationRoute::LeaveToFence : NavigationRoute::AskNow;
    }
    const std::string& scheme = address->scheme;
    // Network schemes off the home origin are left to load: frames may take them, and the
    // top-frame wall refuses them in the main frame. Anything else, such as mailto, file or
    // about:blank, is asked about now.
    if (scheme == "http" || scheme == "https" || scheme == "blob" || scheme == "data") return NavigationRoute::LeaveToFence;
    return NavigationRoute::AskNow;
}

}  // namespace zano::gtk
