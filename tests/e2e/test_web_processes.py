"""Web processes of the real application against the tests' local HTTPS platform.

The platform windows of one server share one web process; the local settings page never runs in
a process that a platform page uses; the hidden settings window gives its process back after a
while and, raised again, shows its page rebuilt from the desktop state, the server form when it
was asked for.

The process ids are the report of the tests' build of the application (its own main passes the
backend a page-load observer; the product has none): with ZANO_REPORT_PAGE_LOAD set it writes a line
"zano: window <label> runs in web process <pid>" on standard error each time a window's page
starts in a web process. WebKitWebDriver starts the application, and its log gets those lines.

WebKit ends an automation session when the web process of one of its pages ends, as the settings
window's does when it is given back; the tests then attach a new WebKitWebDriver to the running
application's inspector server (`reattach`).
"""

from __future__ import annotations

import json
import os
import re
import signal
import subprocess
from pathlib import Path

import pytest
from selenium import webdriver
from selenium.webdriver.common.by import By
from selenium.webdriver.webkitgtk.options import Options

import harness
from harness import ZanoSession, wait_until
from platform_app import (SETTINGS_ROUTE, WINDOW, binary_with_test_roots, opened, server_settings, site_fixture,
                          system_opener, write_settings)
from test_platform_windows import platform_pages
from x11_close import request_close
from zano_site import DISCOVERY_PATH, Answer, ZanoSite

LABEL = "Plateforme de test"
REPORT = re.compile(r"^zano: window (\S+) runs in web process (\d+)$", re.MULTILINE)
SHELL_RECORD = """
    'use strict';
    const r = window.ZANODesktopShell;
    let refused = false;
    try { r.settingsRoute = '/x/'; } catch (e) { refused = e instanceof TypeError; }
    return {frozen: Object.isFrozen(r), refused, value: JSON.stringify(r)};
"""
EXPECTED_RECORD = {"frozen": True, "refused": True,
                   "value": json.dumps({"version": "0.4.0", "os": "linux", "settingsRoute": SETTINGS_ROUTE},
                                       separators=(",", ":"))}
# The settings window gives its process back after a minute hidden; the rest is margin.
RELEASE_TIMEOUT = 150


def checked_platform_pages(site: ZanoSite, path: str) -> Answer:
    """The platform windows tests' pages, and the discovery document for the page's check."""
    if path == DISCOVERY_PATH:
        return Answer(200, "application/json", json.dumps(site.discovery))
    return platform_pages(site, path)


platform = site_fixture(checked_platform_pages)


@pytest.fixture
def start(tmp_path, platform, webkit_trusts_the_site):
    """Starts the application with the platform stored as its active server."""
    opener_env, record = system_opener(tmp_path, with_count=False)
    sessions = []
    drivers = []

    def run(auto_open: bool | None) -> ZanoSession:
        """None: nothing stored, a first run."""
        config_home = tmp_path / f"config-{len(sessions)}"
        config_home.mkdir()
        if auto_open is not None:
            write_settings(config_home / "org.zoni.desktop",
                           server_settings((platform.origin, LABEL), auto_open=auto_open, window=WINDOW))
        session = ZanoSession(binary=binary_with_test_roots(),
                              env={**opener_env, "XDG_CONFIG_HOME": str(config_home), "ZANO_REPORT_PAGE_LOAD": "1"})
        session.start()
        session.opened_file = record
        session.extra_drivers = drivers
        sessions.append(session)
        return session

    yield run
    for session in sessions:
        session.stop()
    for process in drivers:
        os.killpg(process.pid, signal.SIGTERM)
        process.wait(timeout=10)


def reattach(zano) -> None:
    """A new WebDriver session on the running application, through its inspector server."""
    pid = zano.app_pid()
    environment = Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
    target = next(e.split(b"=", 1)[1].decode() for e in environment if e.startswith(b"WEBKIT_INSPECTOR_SERVER="))
    port = harness.free_port()
    process = subprocess.Popen([harness.WEBDRIVER, f"--port={port}", f"--target={target}"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    zano.extra_drivers.append(process)
    wait_until(lambda: zano._port_open(port), timeout=10, message="the new WebKitWebDriver to listen")
    options = Options()
    options.set_capability("browserName", harness.APPLICATION_NAME)
    zano.driver = webdriver.Remote(command_executor=harness.driver_connection(port), options=options)
    zano.driver.set_script_timeout(20)


def processes(zano) -> dict[str, int]:
    """The web process of each window's page, as the application last reported it."""
    return {label: int(pid) for label, pid in REPORT.findall(zano.driver_log())}


def reported(zano, *labels: str) -> dict[str, int]:
    return wait_until(lambda: (lambda p: p if all(label in p for label in labels) else None)(processes(zano)),
                      message=f"the web processes of {labels}")


def is_web_process(pid: int) -> bool:
    try:
        return "WebKitWebProcess" in Path(f"/proc/{pid}/cmdline").read_bytes().decode(errors="replace")
    except OSError:
        return False


def js(zano, script: str, *args):
    return zano.driver.execute_script(script, *args)


def switch_to_page(zano, url_prefix: str) -> dict:
    return zano.switch_to(lambda w: w["url"].startswith(url_prefix))


def wait_loaded(zano) -> None:
    wait_until(lambda: js(zano, "return document.readyState === 'complete'"), message="the page to load")


def visible(zano) -> list[str]:
    """The ids of the application's visible X windows."""
    return [wid for wid, _ in zano.x_windows()]


def only_visible(zano) -> str:
    """The id of the one visible X window (the settings window and "main" have the same title)."""
    return wait_until(lambda: (lambda v: v[0] if len(v) == 1 else None)(visible(zano)),
                      message="a single visible window")


def new_visible(zano, known: str) -> str:
    """The id of the second visible X window, beside `known`."""
    return wait_until(lambda: (lambda v: [w for w in v if w != known] if len(v) == 2 else None)(visible(zano)),
                      message="a second visible window")[0]


def wait_released(zano, pid: int) -> None:
    wait_until(lambda: not Path(f"/proc/{pid}").exists(), timeout=RELEASE_TIMEOUT,
               message=f"the settings window's web process {pid} to be given back")


# ---- tests ------------------------------------------------------------------------------------------

def test_platform_windows_share_one_process_that_the_settings_page_never_joins(start, platform):
    zano = start(auto_open=False)
    zano.switch_to_label("settings")
    zano.wait_for_page()
    assert zano.invoke("open_platform", {"target": "home"}).ok
    switch_to_page(zano, platform.origin)
    wait_loaded(zano)
    main_window = only_visible(zano)
    zano.driver.find_element(By.ID, "open-same").click()
    popup = switch_to_page(zano, platform.origin + "/kavo/call/42/")
    wait_loaded(zano)
    popup_window = new_visible(zano, main_window)

    pids = reported(zano, "settings", "main", "popup-1")
    assert pids["popup-1"] == pids["main"]
    assert pids["settings"] != pids["main"]
    assert all(is_web_process(pid) for pid in pids.values()), pids

    # Sharing "main"'s process, the pop-up still gets the shell record and its own navigation
    # rules: another site goes to the system's opener and the pop-up stays on its page.
    assert js(zano, SHELL_RECORD) == EXPECTED_RECORD
    js(zano, "window.__stayed = 'oui'; const a = document.createElement('a'); a.id = 'away'; a.textContent = 'Guide';"
             "a.href = arguments[0]; document.body.append(a);", f"{platform.other}/docs/guide/")
    zano.driver.find_element(By.ID, "away").click()
    wait_until(lambda: opened(zano) == [f"{platform.other}/docs/guide/"], message="the other site at the opener")
    assert zano.driver.current_url == popup["url"]
    assert js(zano, "return window.__stayed") == "oui"

    # Its close rule is its own: it closes, and "main" stays with its page.
    request_close(popup_window)
    wait_until(lambda: len(zano.driver.window_handles) == 2, message="the pop-up to close")
    # The X server lists windows while the pop-up's are being destroyed: xdotool may then find
    # none for a moment, so the list is waited for.
    wait_until(lambda: visible(zano) == [main_window], message="'main' alone on screen after the pop-up closed")
    switch_to_page(zano, platform.origin)
    assert js(zano, SHELL_RECORD) == EXPECTED_RECORD

    # "main"'s close rule brings the settings window back; its page never moved to another
    # process, and the process of the platform ended with its last window.
    request_close(main_window)
    wait_until(lambda: len(zano.driver.window_handles) == 1, message="main to close")
    settings_window = only_visible(zano)
    assert settings_window != main_window
    assert processes(zano)["settings"] == pids["settings"]
    assert is_web_process(pids["settings"])


def test_settings_window_gives_its_process_back_and_comes_back_whole(start, platform):
    # Opened automatically: the page's automatic opening must not come back with the page.
    zano = start(auto_open=True)
    switch_to_page(zano, platform.origin)
    wait_loaded(zano)
    first = reported(zano, "settings", "main")
    assert first["settings"] != first["main"]
    main_window = only_visible(zano)
    wait_released(zano, first["settings"])
    reattach(zano)

    # The fallback button asks for the server form: the page is loaded again and opens it.
    switch_to_page(zano, platform.origin)
    wait_until(lambda: js(zano, "return !!document.getElementById('zano-desktop-server')"),
               message="the fallback button")
    shown = visible(zano)
    zano.driver.find_element(By.ID, "zano-desktop-server").click()
    settings_window = wait_until(lambda: [w for w in visible(zano) if w not in shown],
                                 message="the settings window to be shown")[0]
    zano.switch_to_label("settings")
    wait_until(lambda: js(zano, "return document.getElementById('server-settings').getAttribute('aria-hidden')")
               == "false", message="the server form to open")
    wait_until(lambda: js(zano, "return document.querySelector('[data-active-label]').textContent") == LABEL,
               message="the active server on the page")
    rows = js(zano, """return [...document.querySelectorAll('[data-server-list] .zd-srv')].map(
        (r) => [r.className, r.querySelector('small').textContent]);""")
    assert rows == [["zd-srv is-active", platform.origin + "/"]]
    second = wait_until(lambda: (lambda p: p if p.get("settings") != first["settings"] else None)(processes(zano)),
                        message="the settings page's new web process")
    assert second["settings"] != second["main"]
    assert second["main"] == first["main"]

    # Hidden again until its process is gone, then brought back by closing "main": the home
    # view, and no second automatic opening.
    request_close(settings_window)
    wait_until(lambda: settings_window not in visible(zano), message="the settings window to be hidden")
    wait_released(zano, second["settings"])
    request_close(main_window)
    wait_until(lambda: settings_window in visible(zano) and main_window not in visible(zano),
               message="the settings window in place of main")
    reattach(zano)
    zano.switch_to_label("settings")
    wait_until(lambda: js(zano, "return document.querySelector('[data-status]').dataset.status") == "ok",
               message="the page's check of the server")
    assert js(zano, "return document.body.dataset.view") == "home"
    assert not [w for w in zano.windows() if w["url"].startswith(platform.origin)]
    assert processes(zano)["settings"] not in (first["settings"], second["settings"])


def test_the_platform_opened_from_the_first_run_form_is_not_opened_again(start, platform):
    # A first run: the user types the address and saves it, and the platform opens.
    zano = start(auto_open=None)
    zano.switch_to_label("settings")
    zano.wait_for_page()
    wait_until(lambda: js(zano, "return document.body.dataset.view") == "first", message="the first-run form")
    zano.driver.find_element(By.CSS_SELECTOR, "[data-first-address]").send_keys(platform.origin)
    zano.driver.find_element(By.CSS_SELECTOR, "[data-first-form] button[type=submit]").click()
    switch_to_page(zano, platform.origin)
    wait_loaded(zano)
    first = reported(zano, "settings", "main")
    main_window = only_visible(zano)

    # Past the minute after which the hidden settings window gives its process back, the user
    # closes the platform: the settings window comes back with its page built anew, and stays.
    wait_released(zano, first["settings"])
    request_close(main_window)
    wait_until(lambda: visible(zano) and main_window not in visible(zano),
               message="the settings window in place of main")
    reattach(zano)
    zano.switch_to_label("settings")
    wait_until(lambda: js(zano, "return document.querySelector('[data-status]').dataset.status") == "ok",
               message="the page's check of the server")
    assert js(zano, "return [document.body.dataset.view, document.querySelector('[data-result]').textContent]") \
        == ["home", ""]
    assert not [w for w in zano.windows() if w["url"].startswith(platform.origin)]
    assert processes(zano)["settings"] != first["settings"]
