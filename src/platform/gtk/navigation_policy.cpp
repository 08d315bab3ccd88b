#include "platform/gtk/navigation_policy.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>

namespace zano::gtk {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

int default_port(const std::string& scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return -1;
}

std::string scheme_of(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos) return {};
    return lower(std::string(url.substr(0, colon)));
}

}  // namespace

std::optional<Origin> tuple_origin(std::string_view url) {
    std::string scheme = scheme_of(url);
    if (scheme == "blob") return tuple_origin(url.substr(5));
    if (default_port(scheme) < 0) return std::nullopt;
    std::string text(url);
    GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return std::nullopt;
    Origin origin;
    origin.scheme = scheme;
    origin.host = lower(g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "");
    origin.port = g_uri_get_port(parsed) >= 0 ? g_uri_get_port(parsed) : default_port(scheme);
    g_uri_unref(parsed);
    if (origin.host.empty()) return std::nullopt;
    return origin;
}

NavigationRoute route_navigation(std::string_view target, std::optional<std::string_view> committed_page,
                                 std::string_view local_scheme) {
    if (target == "about:srcdoc") return NavigationRoute::AllowAsFrame;
    if (!committed_page || committed_page->empty()) return NavigationRoute::AskNow;
    if (scheme_of(*committed_page) == local_scheme) return NavigationRoute::AskNow;
    std::string scheme = scheme_of(target);
    if (scheme != "http" && scheme != "https" && scheme != "data" && scheme != "blob") return NavigationRoute::AskNow;
    auto page = tuple_origin(*committed_page);
    auto destination = tuple_origin(target);
    if (page && destination && *page == *destination) return NavigationRoute::AskNow;
    return NavigationRoute::DeferToResponse;
}

std::string main_frame_click_script(const char* channel) {
    // Clicks only: a link that targets another frame or a new window is none of the main
    // frame's navigations. The listener runs first (capture at the window), before WebKit
    // starts the navigation, and its message travels ahead of the navigation decision.
    return std::string(R"JS((function () {
  var post = window.webkit.messageHandlers.)JS") + channel + R"JS(;
  addEventListener('click', function (event) {
    var node = event.target;
    var link = node && node.closest ? node.closest('a[href], area[href]') : null;
    if (!link || event.button !== 0 || event.ctrlKey || event.shiftKey || event.metaKey) return;
    var base = document.querySelector('base[target]');
    var target = (link.getAttribute('target') || (base ? base.getAttribute('target') : '') || '').toLowerCase();
    if (target && target !== '_self' && target !== '_top' && target !== '_parent') return;
    post.postMessage(String(link.href));
  }, true);
})();)JS";
}

}  // namespace zano::gtk
