// Keeping a window's main frame on its own origin with what WebKitGTK 4.1 offers.
//
// The navigation decision of 4.1 does not say which frame navigates, and the response
// decision, which does, comes after the request has left with the page's cookies and
// Referer. So the main frame is fenced in by a content rule list, which WebKit applies before
// a request leaves (no connection either), in the top frame only where asked:
//  - documents of every origin but the window's home origin are refused in the top frame;
//  - documents of the home origin's reserved paths are refused in every frame.
// A refused main-frame document fails its load with a policy error, and that is where the
// window's handler hears of it: a frame's refused load reports nothing, so only main-frame
// navigations reach the handler there, with the redirect target when a redirect led there.
//
// Every other navigation is put to the handler at the navigation decision, before its
// request: those of the home origin (it may be a frame's: the handler lets ordinary pages of
// its own origin load) and addresses that no frame loads from the network (mail, telephone,
// "about:blank", files). "about:srcdoc" only ever names a frame's document; the main frame's
// rare navigation there is caught when its load starts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zano::gtk {

struct NavigationFence {
    // "scheme://host[:port]", as the page addresses of that origin begin.
    std::string home;
    // Paths of the home origin that no frame loads; the main frame's navigations there reach
    // the handler.
    std::vector<std::string> reserved_paths;
};

// The fence's home for a window opened on `page`: its scheme, host and port, or nullopt when
// the address names no host ("about:blank").
std::optional<std::string> fence_home(std::string_view page);

// The content rule list (WebKit's JSON rule format) that carries out `fence`.
std::string fence_rules(const NavigationFence& fence);

// Whether `target` lies on the fence's home origin (a blob address of it included).
bool within_home(std::string_view target, const NavigationFence& fence);

enum class NavigationRoute {
    AskNow,       // ask the handler at the navigation decision
    LeaveToFence  // let it start: a frame loads it; the fence stops the main frame's
};

NavigationRoute route_navigation(std::string_view target, const NavigationFence& fence);

// The WebKit policy error of a load that a content rule list refused (it has no name in 4.1).
inline constexpr int kContentBlockedError = 104;

}  // namespace zano::gtk
