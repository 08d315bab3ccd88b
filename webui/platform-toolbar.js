/*
 * Bouton de secours « Connexion serveur » des pages de la plateforme ZANO.
 *
 * Les serveurs récents apportent leur propre centre de bureau (ZANODesktopCenter, chargé par
 * le script du serveur « static/zano/js/desktop-offline.js »), qui affiche lui-même l’état du
 * réseau, la synchronisation et le changement de serveur. Sur les serveurs plus anciens qui
 * ne l’ont pas, ce script ajoute un bouton « Connexion serveur » à la barre du haut.
 *
 * Le bouton ne fait que naviguer vers la route réservée, que l’application intercepte pour
 * ouvrir ses réglages locaux : le site distant ne reçoit aucune commande native.
 */
(function () {
  "use strict";

  var DEFAULT_ROUTE = "/__zano_desktop_server_settings__";
  var BUTTON_ID = "zano-desktop-server";
  var BUTTON_STYLE =
    "flex-shrink:0;border:1px solid #cbd0dd;border-radius:20px;padding:6px 12px;margin:0 8px;" +
    "color:#3874ff;background:#fff;font:600 12px system-ui;cursor:pointer";

  // Lue une seule fois, avant tout script de la page.
  var shell = window.ZANODesktopShell;
  var route = shell && typeof shell.settingsRoute === "string" && shell.settingsRoute !== ""
    ? shell.settingsRoute
    : DEFAULT_ROUTE;

  function mountFallback() {
    if (window.ZANODesktopCenter || document.getElementById(BUTTON_ID)) return;

    var button = document.createElement("button");
    button.id = BUTTON_ID;
    button.type = "button";
    button.textContent = "Connexion serveur";
    button.style.cssText = BUTTON_STYLE;
    button.addEventListener("click", function () {
      window.location.href = route;
    });

    var navbar = document.querySelector(".navbar-top");
    if (navbar) {
      navbar.appendChild(button);
      return;
    }
    if (!document.body) return;
    button.style.position = "fixed";
    button.style.top = "12px";
    button.style.right = "12px";
    button.style.zIndex = "2000";
    document.body.appendChild(button);
  }

  if (document.readyState === "complete") {
    mountFallback();
  } else {
    var onLoad = function () {
      window.removeEventListener("load", onLoad);
      mountFallback();
    };
    window.addEventListener("load", onLoad);
  }
})();
