/* Behaviour of the local settings page of ZANO Desktop.
 *
 * Every value coming from the native side or from a server is written with
 * textContent, never as markup. The page publishes exactly two functions on
 * window, for the native side: showServerSettings and refreshDesktopState. */
(function () {
  "use strict";

  var PRODUCT = "ZANO Desktop";
  var FIRST_RETRY_DELAY = 15;
  var HOLD_LIMIT_MS = 100;
  var MAX_RETRY_DELAY = 60;

  var QUICK_ICONS = {
    dashboards: "◔",
    tasks: "☑",
    requests: "✉",
    team: "☏",
    cloud: "☁",
    mail: "@",
    agenda: "▦",
    bureau: "✎"
  };

  var STEPS = [
    "Adresse valide et sécurisée (HTTPS)",
    "Serveur Web ZANO joignable",
    "Service de données (Backend) disponible"
  ];

  var DATE_FORMAT = new Intl.DateTimeFormat("fr-FR", { day: "numeric", month: "short", year: "numeric" });

  function $(selector) {
    return document.querySelector(selector);
  }

  var el = {
    body: document.body,
    version: $("[data-version]"),
    net: $("[data-net]"),
    netText: $("[data-net] > span"),
    toggle: $("[data-settings-toggle]"),
    splashHost: $("[data-splash-host]"),
    cancelAuto: $("[data-cancel-auto]"),
    firstForm: $("[data-first-form]"),
    firstAddress: $("[data-first-address]"),
    firstLabel: $("[data-first-label]"),
    firstSubmit: $("[data-first-form] button[type=submit]"),
    firstDiag: $("[data-first-diag]"),
    activeInitials: $("[data-active-initials]"),
    activeLabel: $("[data-active-label]"),
    activeHost: $("[data-active-host]"),
    status: $("[data-status]"),
    statusTitle: $("[data-status-title]"),
    statusDetail: $("[data-status-detail]"),
    recheck: $("[data-recheck]"),
    open: $("[data-open]"),
    openLabel: $("[data-open] > span"),
    openKey: $("[data-open] > kbd"),
    openOffline: $("[data-open-offline]"),
    openOutbox: $("[data-open-outbox]"),
    quickBlock: $("[data-quick-block]"),
    quick: $("[data-quick]"),
    offlineHint: $("[data-offline-hint]"),
    retryLine: $("[data-retry-line]"),
    retryIn: $("[data-retry-in]"),
    autoOpen: $("[data-auto-open]"),
    result: $("[data-result]"),
    checkUpdate: $("[data-check-update]"),
    backdrop: $(".zd-backdrop"),
    drawer: $("#server-settings"),
    drawerClosers: document.querySelectorAll("[data-drawer-close]"),
    serverList: $("[data-server-list]"),
    serverForm: $("[data-server-form]"),
    server: $("[data-server]"),
    serverLabel: $("[data-server-label]"),
    probe: $("[data-probe]"),
    test: $("[data-test]"),
    diag: $("[data-diag]")
  };

  // Page state, for the page's lifetime.
  var state = null;
  var autoPending = false;
  var retryDelay = FIRST_RETRY_DELAY;
  var retryTimer = null;
  var countdown = null;
  var backdropTimer = null;
  var updateTimer = null;

  var invoke = findBridge();

  // The page is drawn once it knows its first view. Laying it out costs its process about a
  // tenth of a second (the font stack is matched for every size and weight it uses); done
  // first, it would hold back the automatic opening by as much, for a splash the native side
  // hides at once. A check still under way after HOLD_LIMIT_MS shows the splash.
  var holdTimer = setTimeout(draw, HOLD_LIMIT_MS);

  function draw() {
    clearTimeout(holdTimer);
    el.body.removeAttribute("data-held");
  }

  // ---- Small rules ---------------------------------------------------------

  function findBridge() {
    var zano = window.__ZANO__;
    var core = zano && zano.core;
    if (!core || typeof core.invoke !== "function") return null;
    return function (command, args) {
      return core.invoke(command, args || {});
    };
  }

  // Rejections carry the system's French text; anything else is shown as best we can.
  function errorText(error) {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  }

  function say(text) {
    el.result.textContent = text || "";
  }

  function view(name) {
    el.body.setAttribute("data-view", name);
  }

  function currentView() {
    return el.body.getAttribute("data-view");
  }

  function hostOf(address) {
    try {
      var host = new URL(address).host;
      return host || address;
    } catch (_) {
      return address;
    }
  }

  function initials(label) {
    var words = String(label || PRODUCT.charAt(0))
      .normalize("NFC")
      .replace(/[^\p{L}\p{Nd}\s]/gu, " ")
      .trim()
      .split(/\s+/)
      .filter(Boolean);
    var letters = words.slice(0, 2).map(function (word) {
      return Array.from(word)[0];
    }).join("").toUpperCase();
    return letters || PRODUCT.charAt(0);
  }

  function ago(seconds) {
    if (!seconds) return "jamais vérifié";
    var age = Math.max(0, Math.floor(Date.now() / 1000) - seconds);
    if (age < 60) return "à l’instant";
    if (age < 3600) return "il y a " + Math.round(age / 60) + " min";
    if (age < 86400) return "il y a " + Math.round(age / 3600) + " h";
    return DATE_FORMAT.format(new Date(seconds * 1000));
  }

  function servers() {
    return state && Array.isArray(state.servers) ? state.servers : [];
  }

  function active() {
    var list = servers();
    for (var i = 0; i < list.length; i++) {
      if (list[i].url === state.active) return list[i];
    }
    return null;
  }

  function nameOf(server) {
    return server.label || hostOf(server.url);
  }

  function make(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function button(className, text, onClick) {
    var node = make("button", className, text);
    node.type = "button";
    node.addEventListener("click", onClick);
    return node;
  }

  function writeVersion() {
    el.version.textContent = "v" + state.version + " · " + state.os;
    el.openKey.textContent = state.os === "macOS" ? "⌘O" : "Ctrl+O";
  }

  // ---- Network pill ----------------------------------------------------------

  function renderNetwork() {
    var online = navigator.onLine;
    el.net.classList.toggle("is-offline", !online);
    el.netText.textContent = online ? "Réseau disponible" : "Hors connexion";
  }

  // ---- Status of the active server ---------------------------------------------

  function setStatus(kind, title, detail) {
    el.status.setAttribute("data-status", kind);
    el.statusTitle.textContent = title;
    el.statusDetail.textContent = detail || "";
    el.offlineHint.hidden = !(kind === "degraded" || kind === "down");
  }

  function cancelRetry() {
    clearTimeout(retryTimer);
    clearInterval(countdown);
    retryTimer = null;
    countdown = null;
    el.retryIn.textContent = "";
    // The warning box also shows after a refused check, which schedules nothing: it must not
    // announce a retry that will never come.
    el.retryLine.hidden = true;
  }

  function scheduleRetry() {
    cancelRetry();
    var delay = retryDelay;
    var left = delay;
    retryDelay = Math.min(retryDelay * 2, MAX_RETRY_DELAY);
    el.retryIn.textContent = "dans " + left + " s";
    el.retryLine.hidden = false;
    countdown = setInterval(function () {
      left -= 1;
      if (left > 0) el.retryIn.textContent = "dans " + left + " s";
    }, 1000);
    retryTimer = setTimeout(function () {
      cancelRetry();
      checkActive();
    }, delay * 1000);
  }

  // Resolves with whether the active server passed; never rejects.
  async function checkActive() {
    cancelRetry();
    setStatus("checking", "Vérification de la connexion…", hostOf(state.active));
    var diagnostic;
    try {
      diagnostic = await invoke("check_active");
    } catch (error) {
      setStatus("down", "Vérification impossible", errorText(error));
      return false;
    }

    if (diagnostic.web_ok && diagnostic.backend_ok) {
      // An older check that failed meanwhile may have scheduled a retry.
      cancelRetry();
      retryDelay = FIRST_RETRY_DELAY;
      setStatus("ok", "Serveur disponible", diagnostic.message);
      try {
        state = await invoke("desktop_state");
        renderHome();
      } catch (_) {
        // The check itself passed; the page keeps showing the previous state.
      }
      if (autoPending) {
        autoPending = false;
        await openPlatform("home", true);
      }
      return true;
    }

    if (diagnostic.web_ok && !diagnostic.backend_ok) {
      setStatus("degraded", "Service de données indisponible", diagnostic.message);
    } else {
      setStatus("down", navigator.onLine ? "Serveur injoignable" : "Ce PC est hors connexion", diagnostic.message);
    }
    scheduleRetry();
    return false;
  }

  // ---- Views -----------------------------------------------------------------

  function renderHome() {
    var server = active();
    if (!server) return;
    var name = nameOf(server);
    el.activeLabel.textContent = name;
    el.activeHost.textContent = server.url + " · dernière connexion réussie : " + ago(server.last_ok);
    el.activeInitials.textContent = initials(name);
    el.autoOpen.checked = Boolean(state.auto_open);
    el.openLabel.textContent = state.platform_open ? "Revenir à la plateforme" : "Ouvrir la plateforme";
    renderQuick();
  }

  function renderQuick() {
    var quick = Array.isArray(state.quick) ? state.quick : [];
    el.quickBlock.hidden = quick.length === 0;
    if (el.quick.firstChild || quick.length === 0) return;
    quick.forEach(function (entry) {
      var chip = button("zd-chip", undefined, function () {
        openPlatform(entry.id, false);
      });
      var icon = make("b", "", Object.prototype.hasOwnProperty.call(QUICK_ICONS, entry.id) ? QUICK_ICONS[entry.id] : "›");
      icon.setAttribute("aria-hidden", "true");
      chip.append(icon, make("span", "", entry.label));
      el.quick.append(chip);
    });
  }

  function showHome() {
    view("home");
    renderHome();
    return checkActive();
  }

  async function openPlatform(target, automatic) {
    try {
      await invoke("open_platform", { target: target });
      say(automatic ? "Plateforme ouverte automatiquement. Cette fenêtre reste disponible pour changer de serveur." : "");
    } catch (error) {
      say(errorText(error));
      view("home");
    }
  }

  // The first-run view after the last server went away: the form of a new start, not the
  // address and diagnostic of a server that is no longer stored. Text typed while the view
  // already shows is kept.
  function showFirst() {
    if (currentView() === "first") return;
    el.firstAddress.value = "";
    el.firstLabel.value = "";
    el.firstDiag.replaceChildren();
    el.firstDiag.hidden = true;
    view("first");
  }

  async function refresh() {
    state = await invoke("desktop_state");
    writeVersion();
    if (servers().length === 0) {
      showFirst();
    } else {
      showHome();
    }
  }

  // ---- Diagnostics -----------------------------------------------------------

  function pendingDiag(list) {
    list.hidden = false;
    list.replaceChildren.apply(list, STEPS.map(function (text) {
      return make("li", "", text);
    }));
  }

  function renderDiag(list, diagnostic) {
    var states = [
      diagnostic.address_ok ? "ok" : "bad",
      !diagnostic.address_ok ? "skip" : diagnostic.web_ok ? "ok" : "bad",
      !diagnostic.web_ok ? "skip" : diagnostic.backend_ok ? "ok" : "bad"
    ];
    list.hidden = false;
    list.replaceChildren();
    STEPS.forEach(function (text, i) {
      var item = make("li", "", text);
      item.setAttribute("data-state", states[i]);
      list.append(item);
    });
    list.append(make("li", "is-summary", diagnostic.message));
  }

  function failedDiag(message) {
    return { address_ok: false, web_ok: false, backend_ok: false, message: message };
  }

  function passed(diagnostic) {
    return Boolean(diagnostic.address_ok && diagnostic.web_ok && diagnostic.backend_ok);
  }

  // Shared by the drawer and the first-run form; resolves with whether the server was stored.
  async function testAndSave(address, label, list, buttons) {
    buttons.forEach(function (b) { b.disabled = true; });
    pendingDiag(list);
    try {
      var answer = await invoke("save_server", { address: address, label: label });
      renderDiag(list, answer.diagnostic);
      if (!passed(answer.diagnostic)) return false;
      state = answer.state;
      return true;
    } catch (error) {
      renderDiag(list, failedDiag(errorText(error)));
      return false;
    } finally {
      buttons.forEach(function (b) { b.disabled = false; });
    }
  }

  // ---- Drawer ----------------------------------------------------------------

  function drawerIsOpen() {
    return el.drawer.getAttribute("aria-hidden") === "false";
  }

  function openDrawer() {
    draw();
    renderServers();
    clearTimeout(backdropTimer);
    el.backdrop.hidden = false;
    requestAnimationFrame(function () {
      // Closed again before the frame came: stay closed.
      if (drawerIsOpen()) el.drawer.classList.add("is-open");
    });
    el.drawer.setAttribute("aria-hidden", "false");
    el.toggle.setAttribute("aria-expanded", "true");
    setTimeout(function () {
      el.server.focus();
    }, 120);
  }

  function closeDrawer() {
    el.drawer.classList.remove("is-open");
    el.drawer.setAttribute("aria-hidden", "true");
    el.toggle.setAttribute("aria-expanded", "false");
    clearTimeout(backdropTimer);
    backdropTimer = setTimeout(function () {
      el.backdrop.hidden = true;
    }, 220);
  }

  function renderServers() {
    el.serverList.replaceChildren();
    var list = servers();
    if (list.length === 0) {
      el.serverList.append(make("p", "", "Aucun serveur enregistré."));
      return;
    }
    list.forEach(function (server) {
      el.serverList.append(serverRow(server));
    });
  }

  function serverRow(server) {
    var isActive = server.url === state.active;
    var name = nameOf(server);
    var row = make("div", isActive ? "zd-srv is-active" : "zd-srv");

    var avatar = make("div", "zd-srv__avatar", initials(name));
    avatar.setAttribute("aria-hidden", "true");

    var checked = isActive
      ? "Actif · vérifié " + ago(server.last_ok)
      : "Vérifié " + ago(server.last_ok) + (server.last_latency_ms ? " · " + server.last_latency_ms + " ms" : "");
    var text = make("div");
    text.append(make("strong", "", name), make("small", "", server.url), make("small", "", checked));

    var actions = make("div", "zd-srv__actions");
    if (!isActive) {
      actions.append(button("zd-btn is-small is-ghost", "Utiliser", function () {
        useServer(server);
      }));
    }
    var edit = button("zd-icon", "✎", function () {
      el.server.value = server.url;
      el.serverLabel.value = server.label || "";
      el.server.focus();
    });
    edit.title = "Modifier";
    edit.setAttribute("aria-label", "Modifier " + name);
    var remove = button("zd-icon", "🗑", function () {
      askRemove(row, server, name);
    });
    remove.title = "Retirer";
    remove.setAttribute("aria-label", "Retirer " + name);
    actions.append(edit, remove);

    row.append(avatar, text, actions);
    return row;
  }

  async function useServer(server) {
    if (state.platform_open) {
      say("Fermez d’abord la fenêtre de la plateforme pour changer de serveur.");
      return;
    }
    try {
      state = await invoke("select_server", { url: server.url });
    } catch (error) {
      say(errorText(error));
      return;
    }
    renderServers();
    showHome();
  }

  function askRemove(row, server, name) {
    var previous = row.querySelector(".zd-srv__confirm");
    if (previous) previous.remove();

    var isActive = server.url === state.active;
    var question = make("span", "", isActive && servers().length > 1
      ? "Retirer « " + name + " » de ce PC ? Un autre serveur enregistré deviendra actif."
      : "Retirer « " + name + " » de ce PC ?");
    var box = make("div", "zd-srv__confirm");
    var cancel = button("zd-btn is-small is-ghost", "Annuler", function () {
      box.remove();
    });
    var confirm = button("zd-btn is-small is-remove", "Retirer", async function () {
      if (server.url === state.active && state.platform_open) {
        question.textContent = "Fermez d’abord la fenêtre de la plateforme ouverte sur ce serveur, puis recommencez.";
        return;
      }
      confirm.disabled = true;
      cancel.disabled = true;
      try {
        state = await invoke("remove_server", { url: server.url });
      } catch (error) {
        question.textContent = "Retrait impossible : " + errorText(error);
        confirm.disabled = false;
        cancel.disabled = false;
        return;
      }
      renderServers();
      say("« " + name + " » a été retiré de ce PC.");
      if (servers().length > 0) {
        showHome();
      } else {
        closeDrawer();
        showFirst();
      }
    });
    box.append(question, confirm, cancel);
    row.append(box);
    confirm.focus();
  }

  // ---- Controls --------------------------------------------------------------

  function wire() {
    window.addEventListener("online", function () {
      renderNetwork();
      if (currentView() === "home") {
        retryDelay = FIRST_RETRY_DELAY;
        checkActive();
      }
    });
    window.addEventListener("offline", renderNetwork);

    el.toggle.addEventListener("click", function () {
      if (drawerIsOpen()) closeDrawer();
      else openDrawer();
    });
    el.drawerClosers.forEach(function (node) {
      node.addEventListener("click", closeDrawer);
    });

    document.addEventListener("keydown", function (event) {
      if (event.key === "Escape" && drawerIsOpen()) {
        closeDrawer();
        return;
      }
      if ((event.metaKey || event.ctrlKey) && (event.key === "o" || event.key === "O") && currentView() === "home") {
        event.preventDefault();
        openPlatform("home", false);
      }
    });

    el.cancelAuto.addEventListener("click", function () {
      autoPending = false;
      showHome();
    });
    el.recheck.addEventListener("click", function () {
      retryDelay = FIRST_RETRY_DELAY;
      checkActive();
    });
    el.open.addEventListener("click", function () {
      openPlatform("home", false);
    });
    el.openOffline.addEventListener("click", function () {
      openPlatform("offline", false);
    });
    el.openOutbox.addEventListener("click", function () {
      openPlatform("outbox", false);
    });

    el.autoOpen.addEventListener("change", async function () {
      var enabled = el.autoOpen.checked;
      try {
        state = await invoke("set_auto_open", { enabled: enabled });
      } catch (error) {
        // Nothing was stored: the switch goes back to what the system holds.
        el.autoOpen.checked = !enabled;
        say(errorText(error));
        return;
      }
      say(enabled
        ? "La plateforme s’ouvrira automatiquement au prochain démarrage."
        : "Cet écran s’affichera au prochain démarrage.");
    });

    el.checkUpdate.addEventListener("click", async function () {
      say("Recherche d’une mise à jour…");
      try {
        await invoke("check_update");
      } catch (error) {
        say(errorText(error));
        return;
      }
      clearTimeout(updateTimer);
      updateTimer = setTimeout(function () {
        say("");
      }, 4000);
    });

    el.serverForm.addEventListener("submit", async function (event) {
      event.preventDefault();
      var saved = await testAndSave(el.server.value, el.serverLabel.value, el.diag, [el.probe, el.test]);
      if (!saved) return;
      el.server.value = "";
      el.serverLabel.value = "";
      renderServers();
      showHome();
      say("Serveur vérifié et enregistré sur ce PC.");
    });

    el.probe.addEventListener("click", async function () {
      el.probe.disabled = true;
      pendingDiag(el.diag);
      try {
        renderDiag(el.diag, await invoke("probe_server", { address: el.server.value }));
      } catch (error) {
        renderDiag(el.diag, failedDiag(errorText(error)));
      } finally {
        el.probe.disabled = false;
      }
    });

    el.firstForm.addEventListener("submit", async function (event) {
      event.preventDefault();
      var saved = await testAndSave(el.firstAddress.value, el.firstLabel.value, el.firstDiag, [el.firstSubmit]);
      if (!saved) return;
      say("Serveur vérifié et enregistré. Ouverture de la plateforme…");
      openPlatform("home", true);
      showHome();
    });
  }

  // ---- Start -----------------------------------------------------------------

  function withoutBridge() {
    view("first");
    say("Ouvrez cet écran dans ZANO Desktop.");
    document.querySelectorAll("button, input, select, textarea").forEach(function (control) {
      control.disabled = true;
    });
  }

  // Automatic opening happens at most once per run, and only the native side outlives every
  // rebuild of this page (its window gives its web process back while hidden): it answers true
  // to the run's first asking alone, when the opening is due. Asked at every start, whatever
  // the view, so that an opening from the first-run form is the run's one too. An asking that
  // fails counts as no opening.
  function claimAutoOpen() {
    return invoke("claim_auto_open").then(function (due) {
      return due === true;
    }, function () {
      return false;
    });
  }

  async function start() {
    try {
      await firstView();
    } finally {
      draw();
    }
  }

  async function firstView() {
    renderNetwork();
    if (!invoke) {
      withoutBridge();
      return;
    }
    try {
      var answers = await Promise.all([invoke("desktop_state"), claimAutoOpen()]);
      state = answers[0];
      var automatic = answers[1];
      writeVersion();

      if (servers().length === 0) {
        view("first");
        setTimeout(function () {
          el.firstAddress.focus();
        }, 50);
        return;
      }

      if (automatic) {
        var server = active();
        el.splashHost.textContent = server ? nameOf(server) : hostOf(state.active);
        view("splash");
        autoPending = true;
        if (!(await checkActive())) {
          view("home");
          renderHome();
        }
        return;
      }
      showHome();
    } catch (error) {
      view("first");
      say(errorText(error));
    }
  }

  window.showServerSettings = function () {
    if (state) openDrawer();
  };

  window.refreshDesktopState = function () {
    if (!state) return;
    refresh().catch(function (error) {
      say(errorText(error));
    });
  };

  wire();
  start();
})();
