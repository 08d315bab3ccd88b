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
from platform_app import open_platform, opened, platform_session, switch_to_page, wait_loaded
from zano_site import HTML, Answer, ZanoSite, html_page, redirect


@pytest.fixture
def elsewhere(tmp_path):
    """Another site: it answers every path, so a request that reached it would succeed."""
    directory = tmp_path / "elsewhere"
    directory.mkdir()
    site = ZanoSite(directory, pages=lambda site, path: Answer(200, HTML, html_page("Ailleurs", "ailleurs")))
    yield site
    site.close()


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
                <iframe id="frame" src="{site.other}/frame/" width="300" height="80"></iframe>"""))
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
    site = ZanoSite(directory, pages=pages)
    yield site
    site.close()


@pytest.fixture
def app(tmp_path, platform, monkeypatch):
    with platform_session(tmp_path, platform, monkeypatch) as session:
        yield session


def test_main_frame_navigations_elsewhere_leave_no_request(app, platform, elsewhere):
    zano = app
    assert open_platform(zano).ok
    switch_to_page(zano, platform.origin)
    wait_loaded(zano)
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
