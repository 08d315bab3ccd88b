// The application menu and its actions: one menu bar built once at start from the tables in
// menu.cpp and the navigation table, and the handler that turns a chosen item's id into an
// action on the platform windows, the local settings window, the zoom or the update check.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace zano::menu {

// The menu bar: "ZANO", "Fichier", "Édition", "Plateforme", "Aller à" (with one submenu per
// navigation group), "Affichage" and "Fenêtre". Stops at the first failure of the menu
// facility and gives it back unchanged, with no partial menu.
platform::Result<platform::Menu> build_app_menu(platform::App& app);

// The menu-event handler: "go-" and a navigation entry's id opens that section; the other ids
// are matched exactly (no case folding, no trimming). An unknown id does nothing. Reports
// nothing to the user itself. Main thread.
void on_menu_event(platform::App& app, const std::string& id);

// Opens the platform at `route`; when that fails the local settings window comes forward and
// refreshes instead.
void open_platform_route(platform::App& app, const std::string& route);

// Shows and focuses "main" and runs `script` in its page. False when there is no "main" or the
// evaluation could not be asked for.
bool run_center_script(platform::App& app, const std::string& script);

// Runs `script` in the page of the active platform window (the focused one, else "main");
// nothing when there is none, and a failure is ignored.
void eval_in_active_platform(platform::App& app, const std::string& script);

// The scripts that the menu runs in platform pages. Each tests for the page's objects before
// using them, so a page without them is left as it is.
inline constexpr std::string_view kSearchScript =
    "(function(){var i=document.querySelector('[data-zano-global-search] input');if(i){i.focus();i.select();}})()";
inline constexpr std::string_view kAssistantScript =
    "window.ZANOChat&&typeof ZANOChat.toggleChat==='function'&&ZANOChat.toggleChat()";
inline constexpr std::string_view kCenterScript = "window.ZANODesktopCenter&&ZANODesktopCenter.open()";
inline constexpr std::string_view kSyncScript =
    "window.ZANODesktopCenter&&ZANODesktopCenter.sync({download:true,upload:true})";
inline constexpr std::string_view kPrepareScript =
    "window.ZANODesktopCenter&&(ZANODesktopCenter.prepareProfile?ZANODesktopCenter.prepareProfile():"
    "ZANODesktopCenter.open())";
// The page's address without the desktop markers, to the clipboard: through the asynchronous
// clipboard interface, else a hidden text area and the copy command, else the address is shown
// in an information alert for the user to copy by hand.
inline constexpr std::string_view kCopyLinkScript =
    "(function(){\n"
    "  var u=new URL(location.href);['zano_desktop','zano_client','zano_desktop_version'].forEach(function(k)"
    "{u.searchParams.delete(k);});\n"
    "  var done=function(){window.ZANOAlerts&&ZANOAlerts.success&&ZANOAlerts.success('Adresse de la page copiée.');};\n"
    "  var old=function(){var t=document.createElement('textarea');t.value=u.href;t.setAttribute('readonly','');"
    "t.style.cssText='position:fixed;left:-9999px;top:0';\n"
    "    document.body.appendChild(t);t.select();var ok=false;try{ok=document.execCommand('copy');}catch(_){}"
    "t.remove();\n"
    "    if(ok)done();else window.ZANOAlerts&&ZANOAlerts.info&&ZANOAlerts.info(u.href);};\n"
    "  if(navigator.clipboard&&navigator.clipboard.writeText)navigator.clipboard.writeText(u.href).then(done,old);"
    "else old();\n"
    "})()";

}  // namespace zano::menu
