"""The application menu of the real application, driven by real key presses.

The platform is the tests' HTTPS site (zano_site.py) on 127.0.0.1. Keys are sent with xdotool
to the X window of the platform page while the keyboard focus is in a text field of that page,
as a user types them; the clipboard is read with xclip. The page records the alerts that the
shell shows through its `ZANOAlerts` object.
"""

from __future__ import annotations

import contextlib
import json
import subprocess
from pathlib import Path

import pytest

import platform_app
from harness import ZanoSession, wait_until
from platform_app import MARKERS, WINDOW, server_settings, site_fixture, wait_loaded, write_settings
from x11_close import request_close
from zano_site import HTML, Answer, ZanoSite, html_page

# Every page records the alerts it is asked to show, and has two text fields.
PAGE_BODY = """
<script>
  window.__alerts = [];
  window.ZANOAlerts = {
    info: function (t) { window.__alerts.push(['info', t]); },
    success: function (t) { window.__alerts.push(['success', t]); },
    error: function (t) { window.__alerts.push(['error', t]); }
  };
</script>
<nav class="navbar-top"><a href="/">ZANO</a></nav>
<p><input id="field" type="text" value=""> <input id="other" type="text" value=""></p>
"""


def platform_pages(site: ZanoSite, path: str) -> Answer:
    if path in ("/", "/dashboard/"):
        return Answer(200, HTML, html_page("Plateforme", PAGE_BODY))
    return Answer(404, HTML, "<!doctype html><title>Autre</title><p>autre page</p>")


platform = site_fixture(platform_pages)


def stored_platform(config_home: Path, platform: ZanoSite) -> None:
    write_settings(config_home / "org.zoni.desktop", server_settings((platform.origin, "Plateforme de test"),
                                                                     window=WINDOW))


@contextlib.contextmanager
def application(config_home: Path):
    with ZanoSession(env={"XDG_CONFIG_HOME": str(config_home)}) as session:
        session.settings_file = config_home / "org.zoni.desktop" / "desktop-settings.json"
        yield session


@pytest.fixture
def app(tmp_path, platform, webkit_trusts_the_site):
    config_home = tmp_path / "config"
    stored_platform(config_home, platform)
    with application(config_home) as session:
        yield session


# ---- helpers ----------------------------------------------------------------------------------

def xdotool(*args: str) -> str:
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True, timeout=10).stdout.strip()


def press(keys: str) -> None:
    xdotool("key", "--clearmodifiers", keys)


def clipboard() -> str:
    done = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True, timeout=10)
    return done.stdout if done.returncode == 0 else ""


def stored(zano) -> dict:
    return json.loads(zano.settings_file.read_text())


def open_platform(zano) -> None:
    answer = platform_app.open_platform(zano)
    assert answer.ok, answer.error


def switch_to_platform(zano, platform: ZanoSite, path: str = "/") -> None:
    """Switches the driver to the platform window whose page is at `path` and waits for it."""
    zano.switch_to(lambda w: w["url"].split("?")[0] == platform.origin + path)
    wait_loaded(zano, "!!window.__alerts")


def visible_window(zano) -> str:
    """The one visible X window of the application."""
    windows = wait_until(lambda: len(zano.x_windows()) == 1 and zano.x_windows(), message="a single visible window")
    return windows[0][0]


def focus_field(zano, window_id: str, field: str = "field") -> None:
    """Gives the X window the keyboard focus and puts it in a text field of the page."""
    xdotool("windowfocus", "--sync", window_id)
    zano.driver.execute_script(f"document.getElementById('{field}').focus();")
    wait_until(lambda: zano.driver.execute_script(
        f"return document.hasFocus() && document.activeElement && document.activeElement.id === '{field}'"),
        message="the keyboard focus in the page's text field")


def alerts(zano) -> list:
    return zano.driver.execute_script("return window.__alerts")


def inner_width(zano) -> int:
    return zano.driver.execute_script("return window.innerWidth")


# ---- tests ------------------------------------------------------------------------------------

def test_shortcuts_open_a_section_home_and_the_server_form(app, platform):
    zano = app
    open_platform(zano)
    switch_to_platform(zano, platform)
    main = visible_window(zano)
    focus_field(zano, main)

    press("ctrl+1")
    switch_to_platform(zano, platform, "/dashboard/")
    # A navigation of an open "main" carries no markers.
    assert zano.driver.current_url == platform.origin + "/dashboard/"
    assert [r.query for r in platform.seen("/dashboard/")] == [""]

    focus_field(zano, main)
    press("ctrl+shift+h")
    switch_to_platform(zano, platform, "/")
    assert zano.driver.current_url == platform.origin + "/"

    focus_field(zano, main)
    press("ctrl+comma")
    wait_until(lambda: len(zano.x_windows()) == 2, message="the settings window to come back")
    zano.switch_to_label("settings")
    wait_until(lambda: zano.driver.execute_script(
        "return document.getElementById('server-settings').getAttribute('aria-hidden') === 'false'"),
        message="the server form to open")


def test_zoom_steps_are_shown_saved_and_taken_by_a_new_window(app, platform):
    zano = app
    open_platform(zano)
    switch_to_platform(zano, platform)
    main_handle = zano.driver.current_window_handle
    main = visible_window(zano)
    before = inner_width(zano)
    focus_field(zano, main)

    press("ctrl+equal")
    wait_until(lambda: alerts(zano) == [["info", "Zoom : 110 %"]], message="the first zoom alert")
    press("ctrl+equal")
    wait_until(lambda: len(alerts(zano)) == 2, message="the second zoom alert")
    assert alerts(zano) == [["info", "Zoom : 110 %"], ["info", "Zoom : 120 %"]]
    assert stored(zano)["window"]["zoom"] == 1.2
    # The page is laid out on fewer CSS pixels: the window is as wide as before.
    wait_until(lambda: abs(before / inner_width(zano) - 1.2) < 0.01, message="the page zoom of 1.2")

    press("ctrl+n")
    second = zano.switch_to(lambda w: w["handle"] != main_handle and w["url"].startswith(platform.origin))
    assert second["url"] == f"{platform.origin}/?{MARKERS}"
    wait_until(lambda: zano.driver.execute_script("return document.readyState === 'complete'"),
               message="the new window's page")
    # A further window is 1200 logical pixels wide.
    wait_until(lambda: abs(1200 / inner_width(zano) - 1.2) < 0.01, message="the new window's page zoom of 1.2")


def test_clipboard_shortcuts_in_the_page(app, platform):
    zano = app
    open_platform(zano)
    switch_to_platform(zano, platform)
    main = visible_window(zano)
    assert zano.driver.current_url == f"{platform.origin}/?{MARKERS}"

    # The page's address without the desktop markers.
    focus_field(zano, main)
    press("ctrl+shift+c")
    wait_until(lambda: clipboard() == platform.origin + "/", message="the page address on the clipboard")
    wait_until(lambda: alerts(zano) == [["success", "Adresse de la page copiée."]], message="the success alert")

    # Copy and paste between two text fields, through the toolkit's clipboard.
    zano.driver.execute_script("const f = document.getElementById('field'); f.value = 'Réunion à 10 h';")
    focus_field(zano, main)
    press("ctrl+a")
    press("ctrl+c")
    wait_until(lambda: clipboard() == "Réunion à 10 h", message="the copied text on the clipboard")
    focus_field(zano, main, "other")
    press("ctrl+v")
    wait_until(lambda: zano.driver.execute_script("return document.getElementById('other').value") ==
               "Réunion à 10 h", message="the pasted text")


def test_the_size_of_main_is_kept_from_one_start_to_the_next(tmp_path, platform, webkit_trusts_the_site):
    config_home = tmp_path / "config"
    stored_platform(config_home, platform)
    with application(config_home) as zano:
        open_platform(zano)
        switch_to_platform(zano, platform)
        main = visible_window(zano)
        xdotool("windowsize", "--sync", main, "1000", "700")
        wait_until(lambda: inner_width(zano) == 1000, message="the page to follow the new size")
        request_close(main)
        wait_until(lambda: not zano.x_windows() or zano.x_windows()[0][0] != main, message="main to close")
        window = wait_until(lambda: stored(zano)["window"]["width"] == 1000 and stored(zano)["window"],
                            message="the size to be stored")
        assert window == {"width": 1000, "height": 700, "maximized": False, "zoom": 1.0}

    with application(config_home) as zano:
        open_platform(zano)
        switch_to_platform(zano, platform)
        main = visible_window(zano)
        geometry = xdotool("getwindowgeometry", "--shell", main)
        size = dict(line.split("=") for line in geometry.splitlines())
        assert (size["WIDTH"], size["HEIGHT"]) == ("1000", "700")

        # Close Window sends the close request through the window's rule: the settings window
        # comes back. Quit then ends the application.
        focus_field(zano, main)
        press("ctrl+w")
        settings = wait_until(lambda: [w for w, _ in zano.x_windows() if w != main], message="the settings window")
        assert stored(zano)["window"] == {"width": 1000, "height": 700, "maximized": False, "zoom": 1.0}
        pid = zano.app_pid()
        xdotool("windowfocus", "--sync", settings[0])
        press("ctrl+q")
        wait_until(lambda: not Path(f"/proc/{pid}").exists() or
                   Path(f"/proc/{pid}/status").read_text().find("State:\tZ") >= 0, message="the application to end")


def test_print_and_about_open_the_toolkit_dialogs(app, platform):
    zano = app
    open_platform(zano)
    switch_to_platform(zano, platform)
    main = visible_window(zano)

    def others():
        return [(w, name) for w, name in zano.x_windows() if w != main]

    focus_field(zano, main)
    press("ctrl+p")
    printing = wait_until(lambda: [w for w, name in others() if name == "Print"], message="the print dialog")
    xdotool("windowfocus", "--sync", printing[0])
    press("Escape")
    wait_until(lambda: not others(), message="the print dialog to close")

    # About, the first item of the first menu, from the keyboard as a user without a mouse
    # reaches it: F10 opens the first menu with nothing selected, Down selects its first item,
    # Return chooses it.
    focus_field(zano, main)
    press("F10")
    wait_until(others, message="the first menu to open on F10")
    press("Down")
    press("Return")
    about = wait_until(lambda: [w for w, name in others() if name == "About ZANO Desktop"], message="the about dialog")
    zano.screenshot("menu-about")
    xdotool("windowfocus", "--sync", about[0])
    press("Escape")
    wait_until(lambda: not others(), message="the about dialog to close")
