"""Platform windows stay on the platform's origin, and nothing reaches another site first.

Against the real application: the platform is a recording HTTPS site (zano_site.py), and the
other site is a second one on its own port that counts every TCP connection, so that a request
sent and then refused, or a connection opened ahead of a click, shows. Each way a page has of
sending its main frame elsewhere must leave that site untouched, hand the address to the
system's opener, and leave the page where it was; frames of other origins keep loading.
"""

from __future__ import annotations

import pytest
from selenium.webdriver.common.by import By

from harness import wait_until
from platform_app import (SETTINGS_ROUTE, count_server_forms, open_main, open_platform, opened, switch_to_page,
                          wait_loaded)
from zano_site import HTML, Answer, ZanoSite, html_page, redirect


@pytest.fixture
def elsewhere(tmp_path):
    """Another site: it answers every path, so a request that reached it would succeed."""
    directory = tmp_path / "elsewhere"
    directory.mkdir()
    with ZanoSite(directory, pages=lambda site, path: Answer(200, HTML, html_page("Ailleurs", "ailleurs"))) as site:
        yield site


@pytest.fixture
def platform(tmp_path, elsewhere):
    e = elsewhere.origin

    def pages(site: ZanoSite, path: str) -> Answer:
        if path == "/":
            return Answer(200, HTML, html_page("Plateforme", f"""
                <a id="link" href="{e}/link/">lien</a>
                <button id="script" onclick="location.href = '{e}/script/'">script</button>
                <form action="{e}/form-get/" method="get"><input name="q" value="secret">
                  <button id="form-get">get</button></form>
                <form action="{e}/form-post/" method="post"><input name="token" value="secret">
                  <button id="form-post">post</button></form>
                <a id="redirect-302" href="/bounce/302/">302</a>
                <form action="/bounce/307/" method="post"><input name="token" value="secret">
                  <button id="redirect-307">307</button></form>
                <button id="flood" onclick="
                  location.href = '{e}/slow/';
                  for (let i = 0; i < 70; i++) {{
                    const f = document.createElement('iframe');
                    f.src = '{site.other}/frame/?n=' + i;
                    document.body.appendChild(f);
                  }}">flot</button>
                <button id="popups" onclick="for (let i = 0; i < 30; i++) window.open('/popup/' + i + '/')">
                  fenêtres</button>
                <button id="outside" onclick="for (let i = 0; i < 30; i++) window.open('{e}/flood/' + i + '/')">
                  dehors</button>
                <button id="settings-window" onclick="window.open('{SETTINGS_ROUTE}')">réglages</button>
                <iframe id="frame" src="{site.other}/frame/" width="300" height="80"></iframe>"""))
        if path.startswith("/popup/"):
            return Answer(200, HTML, html_page("Fenêtre", "fenêtre"))
        if path == "/local/":
            return Answer(200, HTML, html_page("Local", """
                <img src="zano://localhost/assets/zano-mark.png"
                     onload="window.__image = 'chargée'" onerror="window.__image = 'refusée'">
                <script src="zano://localhost/platform-toolbar.js"
                        onload="window.__script = 'chargé'" onerror="window.__script = 'refusé'"></script>"""))
        if path == "/frame/":
            return Answer(200, HTML, html_page("Cadre", f"""<p id="inside">cadre</p>
                <button id="top" onclick="top.location = '{e}/from-frame/'">haut</button>"""))
        if path == "/bounce/302/":
            return redirect(302, f"{e}/after-302/")
        if path == "/bounce/307/":
            return redirect(307, f"{e}/after-307/")
        return Answer(404, HTML, html_page("Introuvable", "introuvable"))

    directory = tmp_path / "platform"
    directory.mkdir()
    with ZanoSite(directory, pages=pages) as site:
        yield site


def test_main_frame_navigations_elsewhere_leave_no_request(app, platform, elsewhere):
    zano = app
    open_main(zano, platform)
    address = zano.driver.current_url
    zano.driver.execute_script("window.__stayed = 'oui';")
    # The other origin's frame loads, inside the platform's page.
    zano.driver.switch_to.frame(zano.driver.find_element(By.ID, "frame"))
    wait_until(lambda: zano.driver.find_element(By.ID, "inside").text == "cadre", message="the frame of another origin")
    zano.driver.switch_to.default_content()

    e = elsewhere.origin
    cases = [
        ("link", f"{e}/link/"),
        ("script", f"{e}/script/"),
        ("form-get", f"{e}/form-get/?q=secret"),
        ("form-post", f"{e}/form-post/"),
        ("redirect-302", f"{e}/after-302/"),
        ("redirect-307", f"{e}/after-307/"),
        ("top", f"{e}/from-frame/"),
        # The top frame sent elsewhere, then more frames than any list of pending decisions.
        ("flood", f"{e}/slow/"),
    ]
    expected = []
    for element_id, target in cases:
        if element_id == "top":
            zano.driver.switch_to.frame(zano.driver.find_element(By.ID, "frame"))
        zano.driver.find_element(By.ID, element_id).click()
        zano.driver.switch_to.default_content()
        expected.append(f"1\t{target}")
        wait_until(lambda: opened(zano) == expected, message=f"the opener to get {target}")
        assert (elsewhere.connections, elsewhere.requests) == (0, []), element_id
        assert zano.driver.current_url == address, element_id
        assert zano.driver.execute_script("return window.__stayed") == "oui", element_id

    # The redirects came from the platform itself.
    assert [r.method for r in platform.seen("/bounce/302/")] == ["GET"]
    assert [(r.method, r.body) for r in platform.seen("/bounce/307/")] == [("POST", b"token=secret")]
    assert zano.driver.execute_script("return document.querySelectorAll('iframe').length") == 71
    assert (elsewhere.connections, elsewhere.requests) == (0, [])


# Sends the main frame to arguments[0]; once that navigation has begun (the page is asked to
# unload), a timer of the page marks the address, which it can only do if the page survived.
SEND_AND_MARK = """
    window.__stayed = 'oui';
    addEventListener('beforeunload', () => setTimeout(() => { location.hash = 'reste'; }, 300), {once: true});
    location.href = arguments[0];
"""


def test_a_frames_inline_document_never_replaces_a_page(app, platform):
    zano = app
    for window in ("settings", "platform"):
        # The settings window first: once the platform opens it is hidden, and the timers of a
        # hidden page are slowed down.
        if window == "settings":
            zano.switch_to_label("settings")
        else:
            assert open_platform(zano).ok
            switch_to_page(zano, platform.origin)
        wait_loaded(zano)
        address = zano.driver.current_url
        zano.driver.execute_script(SEND_AND_MARK, "about:srcdoc")
        wait_until(lambda: zano.driver.current_url == address + "#reste", message=f"the {window} page to stay")
        assert zano.driver.execute_script("return window.__stayed") == "oui"
    assert opened(zano) == []


def test_the_local_scheme_answers_only_the_settings_window(app, platform):
    zano = app
    zano.switch_to_label("settings")
    wait_loaded(zano)
    # The settings page's own image comes from the scheme.
    assert zano.driver.execute_script(
        "return [...document.images].some(i => i.src.startsWith('zano://') && i.complete && i.naturalWidth > 0)")
    assert open_platform(zano).ok
    switch_to_page(zano, platform.origin)
    zano.driver.get(platform.origin + "/local/")
    loads = wait_until(lambda: zano.driver.execute_script(
        "return window.__image && window.__script && [window.__image, window.__script]"),
        message="the local page's files to be asked for")
    assert loads == ["refusée", "refusé"]


def test_windows_and_outside_addresses_need_the_users_gesture_one_each(app, platform, elsewhere):
    zano = app
    assert open_platform(zano).ok
    count_server_forms(zano)
    switch_to_page(zano, platform.origin)
    wait_loaded(zano)
    e = elsewhere.origin

    # Without the user: nothing opens, the settings window stays where it is.
    zano.driver.execute_script("""
        window.open('/popup/script/');
        window.open(arguments[0] + '/no-gesture/');
        location.href = arguments[0] + '/no-gesture-navigation/';""", e)
    zano.driver.switch_to.frame(zano.driver.find_element(By.ID, "frame"))
    zano.driver.execute_script("top.location = arguments[0]", platform.origin + SETTINGS_ROUTE)
    zano.driver.switch_to.default_content()

    # One click, thirty requests: one window, then one outside address.
    zano.driver.find_element(By.ID, "popups").click()
    wait_until(lambda: len(zano.driver.window_handles) == 3, message="one pop-up window")
    zano.driver.find_element(By.ID, "outside").click()
    wait_until(lambda: opened(zano) == [f"1\t{e}/flood/0/"], message="one outside address")
    # The settings route as a new window raises the settings window and opens none.
    zano.driver.find_element(By.ID, "settings-window").click()
    zano.switch_to_label("settings")
    wait_until(lambda: zano.driver.execute_script("return window.__forms") == 1, message="the settings window")

    assert len(zano.driver.window_handles) == 3
    assert opened(zano) == [f"1\t{e}/flood/0/"]
    assert [r.path for r in platform.requests if r.path.startswith("/popup/")] == ["/popup/0/"]
    assert (elsewhere.connections, elsewhere.requests) == (0, [])
