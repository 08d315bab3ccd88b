// Telling main-frame navigations from frame loads with what WebKitGTK 4.1 offers.
//
// The navigation decision of 4.1 does not say which frame navigates; only the later
// response decision does (is_main_frame_main_resource). Asking the window's handler at the
// response is exact but late: the request has already left, and addresses without a
// response (mail, telephone, a host that does not answer) would never be asked about. So
// the layer asks at the navigation decision whenever the target cannot be a frame load the
// page must keep, and defers to the response only when it can:
//  - a frame can only load a document of another origin than the page's through the
//    network (http, https) or as data/blob documents, and these all reach a response;
//  - the embedded pages forbid frames of other origins by their security policy;
//  - "about:srcdoc" only ever names a frame's document.
// A deferred target is asked about at its main-frame response (or at the main frame's
// failed load, for a host that cannot be reached); in a frame it loads untouched.
//
// The usual navigation to another site, a click on a link of the page itself, is asked
// about at once all the same: a script in the main frame's document (in a world of its own,
// out of the page's reach) reports the links clicked there before WebKit asks for the
// navigation, so such a target is known to be the main frame's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zano::gtk {

struct Origin {
    std::string scheme;
    std::string host;
    int port = -1;
    bool operator==(const Origin&) const = default;
};

// The tuple origin of `url` (http, https, ws, wss, ftp, and blob addresses of those), or
// nullopt for an opaque origin.
std::optional<Origin> tuple_origin(std::string_view url);

enum class NavigationRoute {
    AskNow,           // ask the handler at the navigation decision
    AllowAsFrame,     // only a frame can navigate there: load it
    DeferToResponse,  // maybe a frame of another origin: decide at the response
};

// `committed_page` is the address of the document the main frame shows (nullopt before the
// first one commits).
NavigationRoute route_navigation(std::string_view target, std::optional<std::string_view> committed_page,
                                 std::string_view local_scheme);

// The script that reports main-frame link clicks on `channel` (a handler of `world`).
std::string main_frame_click_script(const char* channel);
inline constexpr const char* kNavigationWorld = "zano-navigation";
inline constexpr const char* kMainFrameClickChannel = "zanoMainFrameClick";

}  // namespace zano::gtk
