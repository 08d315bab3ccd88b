"""A click belongs to the frame it was made in: the real application, a platform page that holds
a frame of another site, real input (xdotool), and an update pending for an installed copy.

When the user clicks the platform's own page while the focus is in the frame, the frame's
blur handler runs inside that click. Whatever it asks for (a window of another site, its top
window sent to another site or to the install route) gets nothing, while the page's own click
handler still acts, with what a frame's click may do. A click in the frame still serves the
frame's own link, but never the install route, which only the platform page's own click
reaches, made with the focus already in the page.
"""

from __future__ import annotations

import subprocess
import time
from pathlib import Path

import pytest
from selenium.webdriver.common.by import By

from harness import ZanoSession, wait_until
from platform_app import opened, server_settings, switch_to_page, system_opener, wait_loaded, write_settings
from test_self_update import (NEW, OLD, OLD_BINARY, PACKAGE, UpdateServer, install_for_user, minisign_signature,
                              wait_for_banner)
from zano_site import HTML, Answer, ZanoSite, html_page

pytestmark = pytest.mark.skipif(not (OLD and NEW and OLD_BINARY.exists()),
                                reason="needs the test build's program, its version and a newer one to offer")

INSTALL_ROUTE = "/__zano_update__/install"
# Longer than a kept activation stays good: the frame's own click is over when the main page's comes.
AFTER_THE_FRAMES_CLICK = 3


def platform_page(site: ZanoSite) -> str:
    return html_page("Kavo", f"""
    <iframe id="cadre" src="{site.other}/cadre/"
            style="position:fixed;left:0;top:0;width:460px;height:420px;border:0"></iframe>
    <div id="zone" style="position:fixed;left:480px;top:0;right:0;bottom:0"></div>
    <a id="installer" href="{INSTALL_ROUTE}" style="display:block;position:fixed;left:520px;top:20px;
       width:300px;height:80px;font-size:40px;z-index:1">Installer</a>
    <script>
      window.__click = null;
      window.__clicks = [];
      document.getElementById('zone').addEventListener('click', () => {{
        window.__clicks.push(window.__click || 'rien');
        const open = () => window.open('https://elsewhere.example/' + window.__click + '/');
        if (window.__click === 'plus-tard') setTimeout(open, 0);
        else if (window.__click) open();
      }});
    </script>""")


def frame_page(site: ZanoSite) -> str:
    block = "display:block;position:absolute;left:20px;width:400px;height:80px;font-size:40px"
    return html_page("Cadre", f"""
    <input id="champ" style="{block};top:20px">
    <a id="lien" href="https://elsewhere.example/cadre-lien/" target="_blank" style="{block};top:140px">Lien</a>
    <a id="vers-installation" href="#" style="{block};top:260px"
       onclick="window.__clicks++; top.location.href = '{site.origin}{INSTALL_ROUTE}'; return false;">Installer</a>
    <script>
      // What the frame asks for, in the handler of the event `window.__on` names, when the
      // focus leaves it: a window of another site ('open'), or its top window sent to an address.
      window.__on = null;
      window.__ask = null;
      window.__ran = 0;
      window.__clicks = 0;
      const ask = (event) => {{
        if (event.type !== window.__on) return;
        window.__ran++;
        if (window.__ask === 'open') window.open('https://elsewhere.example/cadre-' + event.type + '/');
        else top.location.href = window.__ask;
      }};
      addEventListener('blur', ask);
      document.addEventListener('focusout', ask);
      document.addEventListener('change', ask);
    </script>""")


class Platform(UpdateServer):
    """The platform's server: the update server's answers (a newer release offered to the
    running one), and the platform's pages."""

    def pages(self, site: ZanoSite, path: str) -> Answer:
        if path == "/cadre/":
            return Answer(200, HTML, frame_page(site))
        if path == "/":
            return Answer(200, HTML, platform_page(site))
        return super().pages(site, path)


@pytest.fixture
def app(tmp_path, webkit_trusts_the_site):
    package = b"not a release"
    platform = Platform(tmp_path, package, minisign_signature(tmp_path, package))
    site = platform.site
    env, record = system_opener(tmp_path)

    def prepare(session: ZanoSession) -> None:
        session.app_dir = install_for_user(session.home)
        session.binary = session.app_dir / "bin" / "zano-desktop"
        window = {"width": 1000, "height": 700, "maximized": False, "zoom": 1.0}
        write_settings(session.config_dir, server_settings((site.origin, "Plateforme de test"), window=window))

    session = ZanoSession(binary=Path("/nonexistent"), prepare=prepare, env=env)
    session.start()
    try:
        session.opened_file = record
        session.site = site
        # The update is offered (about eight seconds after the start), then the platform opens.
        session.switch_to_label("settings")
        session.wait_for_page()
        wait_for_banner(session, "Mise à jour de ZANO Desktop")
        assert session.invoke("open_platform").ok
        switch_to_page(session, site.origin)
        wait_loaded(session, "Array.isArray(window.__clicks)")
        yield session
    finally:
        session.stop()
        site.close()


def in_frame(zano, script: str, *args):
    zano.driver.switch_to.frame(zano.driver.find_element(By.ID, "cadre"))
    try:
        return zano.driver.execute_script(script, *args)
    finally:
        zano.driver.switch_to.default_content()


def window_with_focus(zano) -> tuple[str, int]:
    """Gives the platform window the keyboard focus; its X id and the height above its page
    (the menu bar)."""
    window = wait_until(lambda: next((wid for wid, title in zano.x_windows() if title == "Kavo — ZANO"), None),
                        timeout=20, message="the platform window")
    subprocess.run(["xdotool", "windowactivate", "--sync", window], capture_output=True, timeout=10)
    subprocess.run(["xdotool", "windowfocus", "--sync", window], capture_output=True, timeout=10)
    shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True,
                           timeout=10).stdout
    height = int(dict(line.split("=", 1) for line in shell.split())["HEIGHT"])
    return window, height - zano.driver.execute_script("return window.innerHeight")


def click_at(window: str, x: int, y: int) -> None:
    subprocess.run(["xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1"], check=True, timeout=20)


def focus_into_the_frame(zano, window: str, top: int) -> None:
    click_at(window, 200, top + 60)
    wait_until(lambda: in_frame(zano, "return document.hasFocus() && document.activeElement.id === 'champ'"),
               message="the focus in the frame's field")


def test_a_frame_that_loses_the_focus_gets_nothing_of_the_click_that_took_it(app):
    site = app.site
    window, top = window_with_focus(app)
    cases = (
        ("blur", "open", "clic"),  # and the page's own click handler opens at once
        ("blur", "open", "plus-tard"),  # or in a moment
        ("focusout", "open", None),
        ("change", "open", None),
        ("blur", "https://elsewhere.example/cadre-top/", None),
        ("blur", site.origin + INSTALL_ROUTE, None),
    )
    for n, (event, ask, click) in enumerate(cases, start=1):
        in_frame(app, "window.__on = arguments[0]; window.__ask = arguments[1]", event, ask)
        app.driver.execute_script("window.__click = arguments[0]", click)
        # The field is changed, so that leaving it is a change too.
        focus_into_the_frame(app, window, top)
        subprocess.run(["xdotool", "type", "x"], check=True, timeout=10)
        time.sleep(AFTER_THE_FRAMES_CLICK)
        click_at(window, 800, top + 400)
        wait_until(lambda: in_frame(app, "return window.__ran") == n, message=f"the frame's {event} handler")
        wait_until(lambda: len(app.driver.execute_script("return window.__clicks")) == n, message="the page's click")
        if click:
            wait_until(lambda: f"1\thttps://elsewhere.example/{click}/" in opened(app),
                       message="the page's own opening")
    assert app.driver.execute_script("return window.__clicks") == ["clic", "plus-tard"] + ["rien"] * 4
    assert app.driver.execute_script("return location.pathname") == "/"

    # The frame's own click on its own link opens it: nothing of the frame was refused for
    # being a frame's.
    click_at(window, 200, top + 180)
    wait_until(lambda: "1\thttps://elsewhere.example/cadre-lien/" in opened(app), message="the frame's link")
    # The frame's own click that sends the platform's page to the install route installs nothing.
    click_at(window, 200, top + 300)
    wait_until(lambda: in_frame(app, "return window.__clicks") == 1, message="the frame's click")
    time.sleep(2)
    assert opened(app) == ["1\thttps://elsewhere.example/clic/", "1\thttps://elsewhere.example/plus-tard/",
                           "1\thttps://elsewhere.example/cadre-lien/"]
    assert not site.seen(PACKAGE)

    # The platform page's own click on the install route, while the focus leaves the frame for
    # it: what the click serves then cannot be told for sure from a timer of the frame's, and
    # the install route needs more. Once the focus is in the page, the same click installs
    # (here it fails, the package being no release): the refusals above were the frame's.
    click_at(window, 650, top + 60)
    wait_until(lambda: app.driver.execute_script("return document.activeElement.id !== 'cadre'"),
               message="the focus out of the frame")
    time.sleep(2)
    assert not site.seen(PACKAGE)
    click_at(window, 650, top + 60)
    wait_until(lambda: site.seen(PACKAGE), timeout=30, message="the package's request")
