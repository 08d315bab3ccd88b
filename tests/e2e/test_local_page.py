"""The local settings page and its commands in the real application, against a local HTTPS server.

The server (zano_site.py) has a certificate of the tests' authority. The probe of the release
build trusts only the public roots built into it; the test build (zano-desktop-testroots,
ZANO_TEST_ROOTS_BINARY) is the same application with the tests' authority added to those
roots, so only it can store the server. Where the platform page itself must load, WebKit is
made to trust the authority inside a private mount namespace (zano_site.py); the probe never
reads the file changed there.
"""

from __future__ import annotations

import json
import time

import pytest
from selenium.webdriver.common.by import By

import harness
from harness import ZanoSession, wait_until
from platform_app import (MARKERS, binary_with_test_roots, launch_where_webkit_trusts_the_tests_authority,
                          server_settings, settings_laid_down, site_fixture)
from x11_close import request_close
from zano_site import DISCOVERY_PATH, private_trust_available
LOCAL_ONLY = "Commande réservée aux réglages locaux."
UNREACHABLE = "Serveur injoignable. Vérifiez l’adresse et votre connexion Internet."
STATE_KEYS = ["active", "auto_open", "servers", "version", "os", "platform_open", "quick"]
SERVER_KEYS = ["url", "label", "last_ok", "last_latency_ms", "last_opened"]
QUICK_IDS = ["dashboards", "tasks", "requests", "team", "cloud", "mail", "agenda", "bureau"]
STEPS = ["Adresse valide et sécurisée (HTTPS)", "Serveur Web ZANO joignable",
         "Service de données (Backend) disponible"]


# ---- fixtures and page helpers ----------------------------------------------------------------------

site = site_fixture()


def stored(zano) -> dict:
    return json.loads((zano.config_dir / "desktop-settings.json").read_text())


def js(zano, script: str, *args):
    return zano.driver.execute_script(script, *args)


def find(zano, selector: str):
    return zano.driver.find_element(By.CSS_SELECTOR, selector)


def wait_view(zano, name: str) -> None:
    wait_until(lambda: js(zano, "return document.body.dataset.view") == name, message=f"the view {name!r}")


DIAG_ITEMS = """
    return [...document.querySelectorAll(arguments[0] + ' li')].map(
        (li) => [li.textContent, li.getAttribute('data-state'), li.className]);
"""


def finished_diag(zano, selector: str) -> list:
    """The diagnostic list once its verdict line is there."""
    def items():
        found = js(zano, DIAG_ITEMS, selector)
        return found if found and found[-1][2] == "is-summary" else None
    return wait_until(items, message=f"the diagnostic in {selector}")


def settle(zano) -> None:
    """Waits until the page has painted what its document holds: images decoded, the drawer's
    slide finished, and two frames drawn."""
    zano.driver.execute_async_script("""
        const done = arguments[0];
        const drawer = document.getElementById('server-settings');
        const still = () => Promise.all([...document.images].map((i) => i.decode().catch(() => null)))
          .then(() => Promise.all(drawer ? drawer.getAnimations().map((a) => a.finished) : []));
        still().then(() => requestAnimationFrame(() => requestAnimationFrame(() => done())));
        """)


def ticked(items: list) -> bool:
    return [item[:2] for item in items[:3]] == [[step, "ok"] for step in STEPS]


def invoke_as_text(zano, command: str, args: dict | None = None) -> dict:
    """Calls a command from the current page; the answer comes back as the page's JSON text,
    so the order of its keys is the order in which the page received them."""
    return zano.driver.execute_async_script("""
        const [command, args, done] = arguments;
        window.__ZANO__.core.invoke(command, args).then(
          (value) => done({ok: true, text: JSON.stringify(value)}),
          (error) => done({ok: false, error: String(error)}));
        """, command, args or {})


def ordered(text: str):
    """The JSON text with every object as its list of (key, value) pairs, in the text's order."""
    return json.loads(text, object_pairs_hook=list)


# ---- the first run, from typing the address to removing the server ------------------------------------

def test_first_run_stores_the_typed_server_and_removing_it_returns_to_the_first_run(site, webkit_trusts_the_site):
    label = "Siège — recette"
    address = f"https://127.0.0.1:{site.port}/"
    with ZanoSession(binary=binary_with_test_roots()) as zano:
        def shot(name: str) -> None:
            settle(zano)
            zano.screenshot(f"local-page-{name}")

        zano.switch_to_label("settings")
        zano.wait_for_page()
        wait_view(zano, "first")
        field = find(zano, "[data-first-address]")
        wait_until(lambda: zano.driver.switch_to.active_element == field, message="the focus in the address field")
        shot("01-first-run")

        # Typed as a user would: no scheme, and a label with non-ASCII letters.
        field.send_keys(f"127.0.0.1:{site.port}")
        find(zano, "[data-first-label]").send_keys(label)
        assert js(zano, "return [document.querySelector('[data-first-address]').value, "
                        "document.querySelector('[data-first-label]').value]") == [f"127.0.0.1:{site.port}", label]
        shot("02-first-run-typed")
        button = find(zano, "[data-first-form] button[type=submit]")
        assert button.text == "Tester et enregistrer"
        button.click()

        items = finished_diag(zano, "[data-first-diag]")
        assert ticked(items), items
        assert items[3][0].startswith("Connexion vérifiée")
        request = site.seen(DISCOVERY_PATH)[0]
        assert (request["headers"]["accept"], request["headers"]["user-agent"]) == (
            "application/json", "ZANO-Desktop/0.4.0")

        # The first save opens the platform on the new server and puts the settings away.
        main = zano.switch_to(lambda w: w["url"].startswith(site.origin))
        assert main["url"] == f"{site.origin}/?{MARKERS}"
        wait_until(lambda: js(zano, "return document.readyState") == "complete", message="the platform page")
        windows = wait_until(lambda: (lambda w: w if len(w) == 1 else None)(zano.x_windows()),
                             message="only the platform window to be visible")
        shot("03-platform")

        settings = wait_until(lambda: (lambda s: s if s["servers"] and s["servers"][0]["last_opened"] else None)(
            stored(zano)), message="the opening to be stored")
        assert settings["active"] == address
        assert [(s["url"], s["label"]) for s in settings["servers"]] == [(address, label)]
        assert abs(settings["servers"][0]["last_ok"] - time.time()) < 120

        # Closing the platform window brings the settings back, on the home view of the server.
        request_close(windows[0][0])
        zano.switch_to_label("settings")
        wait_until(lambda: [name for _, name in zano.x_windows()] == ["ZANO Desktop"],
                   message="the settings window alone to be visible")
        wait_view(zano, "home")
        wait_until(lambda: js(zano, "return document.querySelector('[data-open] > span').textContent")
                   == "Ouvrir la plateforme", message="the page to learn that the platform is closed")
        wait_until(lambda: js(zano, "return document.querySelector('[data-status]').dataset.status") == "ok",
                   message="the active server's check")
        assert js(zano, "return document.querySelector('[data-active-label]').textContent") == label
        shot("04-home")

        # The drawer lists the server as the active one.
        find(zano, "[data-settings-toggle]").click()
        wait_until(lambda: js(zano, "return document.getElementById('server-settings').classList.contains('is-open')"),
                   message="the drawer to open")
        rows = js(zano, """return [...document.querySelectorAll('[data-server-list] .zd-srv')].map(
            (r) => [r.className, [...r.querySelectorAll('strong, small')].map((e) => e.textContent)]);""")
        assert rows == [["zd-srv is-active", [label, address, "Actif · vérifié à l’instant"]]]
        shot("05-drawer")

        # "Tester" in the drawer checks a typed address and stores nothing.
        before = (zano.config_dir / "desktop-settings.json").read_bytes()
        drawer_field = find(zano, "[data-server]")
        wait_until(lambda: zano.driver.switch_to.active_element == drawer_field, message="the focus in the drawer")
        drawer_field.send_keys(address)
        find(zano, "[data-probe]").click()
        assert ticked(finished_diag(zano, "[data-diag]"))
        assert (zano.config_dir / "desktop-settings.json").read_bytes() == before
        shot("06-drawer-test")

        # Removing it asks first, then leaves nothing and returns to the first run.
        find(zano, f"[data-server-list] button[aria-label='Retirer {label}']").click()
        question = js(zano, "return document.querySelector('.zd-srv__confirm > span').textContent")
        assert question == f"Retirer « {label} » de ce PC ?"
        focused = zano.driver.switch_to.active_element
        assert (focused.text, focused.get_attribute("class")) == ("Retirer", "zd-btn is-small is-remove")
        shot("07-removal-question")
        focused.click()

        wait_view(zano, "first")
        wait_until(lambda: js(zano, "return document.getElementById('server-settings').getAttribute('aria-hidden')")
                   == "true", message="the drawer to close")
        assert js(zano, "return document.querySelector('[data-result]').textContent") == \
            f"« {label} » a été retiré de ce PC."
        assert stored(zano)["servers"] == [] and stored(zano)["active"] == ""
        wait_until(lambda: js(zano, "return document.querySelector('.zd-backdrop').hidden"),
                   message="the backdrop to go")
        shot("08-removed")


# ---- the answers of the in-place commands -------------------------------------------------------------

SERVERS = [
    {"url": "https://a.zano.test/", "label": 'Siège "nord" — é', "last_ok": 1700000000, "last_latency_ms": 42,
     "last_opened": 1700000100},
    {"url": "https://b.zano.test:8443/", "label": "Bâtiment B", "last_ok": 0, "last_latency_ms": 0, "last_opened": 0},
    {"url": "https://c.zano.test/", "label": "", "last_ok": 1600000000, "last_latency_ms": 7, "last_opened": 0},
]


# (command, arguments; then the active server, automatic opening and the servers left, by index)
IN_PLACE_CALLS = [
    ("desktop_state", {}, 0, True, [0, 1, 2]),
    ("set_auto_open", {"enabled": False}, 0, False, [0, 1, 2]),
    ("select_server", {"url": "  b.zano.test:8443 "}, 1, False, [0, 1, 2]),
    ("remove_server", {"url": "https://a.zano.test"}, 1, False, [1, 2]),  # not the active one
    ("remove_server", {"url": "pas une adresse"}, 1, False, [1, 2]),
    ("remove_server", {"url": SERVERS[1]["url"]}, 2, False, [2]),  # the active one: the first left takes over
    ("set_auto_open", {"enabled": True}, 2, True, [2]),
    ("desktop_state", {}, 2, True, [2]),
]


@pytest.fixture(scope="module")
def in_place_answers():
    """The calls above, made in turn from the settings page: each answer's JSON text as the
    page received it, and the settings file after it."""
    settings = {"version": 1, "active": SERVERS[0]["url"], "auto_open": True, "servers": SERVERS,
                "window": {"width": 1440, "height": 920, "maximized": False, "zoom": 1.0}}
    with ZanoSession(prepare=settings_laid_down(settings)) as zano:
        zano.switch_to_label("settings")
        zano.wait_for_page()
        answers = []
        for command, args, *_ in IN_PLACE_CALLS:
            answer = invoke_as_text(zano, command, args)
            assert answer["ok"], (command, answer)
            answers.append((answer["text"], stored(zano)))
        return answers


def test_in_place_commands_change_the_settings_and_answer_the_desktop_state(in_place_answers):
    for (command, args, active, auto_open, left), (text, on_disk) in zip(IN_PLACE_CALLS, in_place_answers):
        state = json.loads(text)
        expected = (SERVERS[active]["url"], auto_open, [SERVERS[i] for i in left])
        # The quotation mark and the accented letters of the labels arrive whole.
        assert (state["active"], state["auto_open"], state["servers"]) == expected, (command, args)
        assert (on_disk["active"], on_disk["auto_open"], on_disk["servers"]) == expected, (command, args)
        assert (state["version"], state["platform_open"]) == ("0.4.0", False)
        assert [entry["id"] for entry in state["quick"]] == QUICK_IDS and all(e["label"] for e in state["quick"])
        assert sorted(state) == sorted(STATE_KEYS)


def test_in_place_commands_answer_their_keys_in_order(in_place_answers):
    for (command, *_), (text, _) in zip(IN_PLACE_CALLS, in_place_answers):
        state = ordered(text)
        assert [key for key, _ in state] == STATE_KEYS, command
        state = dict(state)
        assert all([key for key, _ in server] == SERVER_KEYS for server in state["servers"]), command
        assert all([key for key, _ in entry] == ["id", "label"] for entry in state["quick"]), command


# ---- pages of another origin ------------------------------------------------------------------------------

ALL_COMMANDS = [
    ("desktop_state", {}), ("claim_auto_open", {}), ("check_active", {}), ("probe_server", {"address": "127.0.0.1"}),
    ("save_server", {"address": "127.0.0.1", "label": "x"}), ("select_server", {"url": "https://127.0.0.1/"}),
    ("remove_server", {"url": "https://127.0.0.1/"}), ("set_auto_open", {"enabled": False}),
    ("open_platform", {"target": "home"}), ("check_update", {}),
]

CALL_EVERY_COMMAND = """
    const [commands, done] = arguments;
    const text = (e) => (e && typeof e === 'object' && 'message' in e) ? e.message : String(e);
    const invoke = window.__ZANO__ && window.__ZANO__.core.invoke;
    const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zano;
    (async () => {
      const out = {interface: !!invoke, channel: !!channel, through_interface: {}, posted: {}};
      for (const [command, args] of commands) {
        if (invoke) {
          try { await invoke(command, args); out.through_interface[command] = 'admitted'; }
          catch (e) { out.through_interface[command] = text(e); }
        }
        if (channel) {
          try { await channel.postMessage(JSON.stringify({cmd: command, args})); out.posted[command] = 'admitted'; }
          catch (e) { out.posted[command] = text(e); }
        }
      }
      done(out);
    })();
"""


def test_pages_of_the_platform_can_call_no_command(site, webkit_trusts_the_site):
    settings = server_settings((site.origin, "Plateforme de test"))
    # The test build: its own check of the server passes, so a probe that a refused call
    # started would reach the server.
    with ZanoSession(binary=binary_with_test_roots(), prepare=settings_laid_down(settings)) as zano:
        zano.switch_to_label("settings")
        zano.wait_for_page()
        # The page's own check of the active server is done before anything is counted.
        wait_until(lambda: js(zano, "return document.querySelector('[data-status]').dataset.status") == "ok",
                   message="the active server's check")
        admitted = zano.invoke("core:window|inner_size")
        assert admitted.ok and admitted.value["width"] > 0, admitted.error
        opened = zano.invoke("open_platform", {"target": "home"})
        assert opened.ok, opened.error

        zano.switch_to(lambda w: w["url"].startswith(site.origin))
        wait_until(lambda: js(zano, "return document.readyState") == "complete" and site.seen("/frame/"),
                   message="the platform page and its frame")
        wait_until(lambda: stored(zano)["servers"][0].get("last_opened"), message="the opening to be stored")
        before = (zano.config_dir / "desktop-settings.json").read_bytes()
        probes = len(site.seen(DISCOVERY_PATH))

        page = zano.driver.execute_async_script(CALL_EVERY_COMMAND, ALL_COMMANDS)
        names = [name for name, _ in ALL_COMMANDS]
        # The platform page carries the page interface; the guard refuses every command anyway.
        assert page["interface"] is True
        assert page["through_interface"] == {name: LOCAL_ONLY for name in names}
        if page["channel"]:
            assert page["posted"] == {name: LOCAL_ONLY for name in names}
        framework = zano.invoke("core:window|inner_size")
        assert (framework.ok, framework.error) == (
            False, "core:window|inner_size not allowed. Permissions associated with this command: none")

        # A frame of another origin inside the platform page fares no better.
        zano.driver.switch_to.frame(find(zano, "#frame"))
        wait_until(lambda: js(zano, "return location.origin") == site.other, message="the frame's document")
        frame = zano.driver.execute_async_script(CALL_EVERY_COMMAND, ALL_COMMANDS)
        assert frame["interface"] is False
        if frame["channel"]:
            assert frame["posted"] == {name: LOCAL_ONLY for name in names}
        zano.driver.switch_to.default_content()

        # Nothing was probed, stored or opened.
        assert len(site.seen(DISCOVERY_PATH)) == probes
        assert (zano.config_dir / "desktop-settings.json").read_bytes() == before
        assert len(zano.driver.window_handles) == 2


# ---- which build trusts the tests' authority -------------------------------------------------------------

@pytest.mark.parametrize("build", ["release", "test roots"])
def test_only_the_test_build_trusts_the_tests_authority(site, tmp_path, monkeypatch, build):
    # The release build runs where the system's trust file holds the tests' authority too,
    # when that can be arranged: its probe must not read that file.
    if build == "release" and private_trust_available():
        launch_where_webkit_trusts_the_tests_authority(tmp_path, monkeypatch)
    binary = harness.default_binary() if build == "release" else binary_with_test_roots()
    with ZanoSession(binary=binary) as zano:
        zano.switch_to_label("settings")
        zano.wait_for_page()
        answer = zano.invoke("probe_server", {"address": site.origin})
        assert answer.ok, answer.error
        diagnostic = answer.value
        flags = [diagnostic["address_ok"], diagnostic["web_ok"], diagnostic["backend_ok"]]
        if build == "release":
            assert (flags, diagnostic["latency_ms"], diagnostic["message"]) == ([False] * 3, 0, UNREACHABLE)
            assert not site.seen(DISCOVERY_PATH)
        else:
            assert flags == [True] * 3, diagnostic
            assert len(site.seen(DISCOVERY_PATH)) == 1
