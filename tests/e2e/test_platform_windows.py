"""The platform windows of the real application against a local HTTPS "platform" of the tests.

The platform is the tests' site (zano_site.py) serving the pages below: 127.0.0.1 with a
certificate of the tests' authority, and "localhost" as another origin. How the application is
started, and how the system's opener is replaced, is in platform_app.py.
"""

from __future__ import annotations

import json

from selenium.webdriver.common.by import By

from harness import wait_until
from platform_app import (MARKERS, SETTINGS_ROUTE, count_server_forms, open_main, open_platform, opened,
                          site_fixture, switch_to_page, wait_loaded)
from zano_site import HTML, Answer, ZanoSite, html_page

OTHER_SERVER_OPEN = ("La plateforme d’un autre serveur est ouverte. Fermez-la après avoir enregistré votre "
                     "travail, puis réessayez.")


# ---- the platform's pages -------------------------------------------------------------------------

def platform_pages(site: ZanoSite, path: str) -> Answer:
    """The stand-in platform pages; other paths are not found."""
    other = site.other
    pages = {
        "/": html_page("Plateforme", f"""
            <nav class="navbar-top" style="display:flex"><a href="/">ZANO</a><span id="profile">Profil</span></nav>
            <p><a id="other-site" href="{other}/docs/guide/">Guide</a>
               <a id="mail" href="mailto:support@zano.example?subject=Aide">Support</a>
               <a id="blank-other" target="_blank" href="{other}/blank/">Ailleurs</a>
               <a id="relay" href="/connexion/?relais=sso">Connexion</a></p>
            <button id="open-same" onclick="window.open('/kavo/call/42/')">Appel</button>
            <button id="open-other" onclick="window.open('{other}/elsewhere/')">Ailleurs</button>
            <iframe id="frame" src="{other}/frame/" width="300" height="80"></iframe>"""),
        "/plain/": html_page("Sans barre", "<main style='height:2000px'>Contenu</main>"),
        "/center/": html_page("Centre", "<nav class='navbar-top'></nav>"
                              "<script>window.ZANODesktopCenter = { open: function () {} };</script>"),
        "/frame/": html_page("Cadre", "<p id='inside'>cadre</p>"),
        "/kavo/call/42/": html_page("Appel", "<nav class='navbar-top'></nav><p id='call'>appel</p>"),
        "/dashboard/": html_page("Tableaux", "<nav class='navbar-top'></nav>"),
    }
    if path in pages:
        return Answer(200, HTML, pages[path])
    return Answer(404, HTML, "<!doctype html><title>Autre</title><p>autre page</p>")


# ---- the application under test -------------------------------------------------------------------

platform = site_fixture(platform_pages)


def visible_windows(zano) -> int:
    return len(zano.x_windows())


BUTTON_STATE = """
    const b = document.getElementById('zano-desktop-server');
    if (!b) return null;
    const s = getComputedStyle(b);
    return {parent: b.parentElement.className || b.parentElement.tagName, last: b.parentElement.lastElementChild === b,
            text: b.textContent, position: s.position, top: b.style.top, right: b.style.right, z: s.zIndex,
            count: document.querySelectorAll('#zano-desktop-server').length};
"""


# ---- tests ------------------------------------------------------------------------------------------

def test_main_opens_with_the_markers_and_the_page_script(app, platform):
    zano = app
    answer = open_platform(zano, target="home")
    assert answer.ok, answer.error
    assert answer.value is None

    main = switch_to_page(zano, platform.origin)
    assert main["url"] == f"{platform.origin}/?{MARKERS}"
    wait_loaded(zano)
    assert [r[2] for r in platform.seen("/")] == [MARKERS]

    # The settings window went away; the stamp of the opening is on disk.
    wait_until(lambda: visible_windows(zano) == 1, message="only the platform window to be visible")
    stored = json.loads(zano.settings_file.read_text())
    assert stored["servers"][0]["last_opened"] > 0
    assert stored["servers"][1]["last_opened"] == 0

    record = zano.driver.execute_script("""
        'use strict';
        const r = window.ZANODesktopShell;
        let refused = false;
        try { r.settingsRoute = '/x/'; } catch (e) { refused = e instanceof TypeError; }
        return {frozen: Object.isFrozen(r), refused, keys: Object.keys(r), value: JSON.stringify(r)};
    """)
    assert record == {"frozen": True, "refused": True, "keys": ["version", "os", "settingsRoute"],
                      "value": json.dumps({"version": "0.4.0", "os": "linux", "settingsRoute": SETTINGS_ROUTE},
                                          separators=(",", ":"))}

    button = wait_until(lambda: zano.driver.execute_script(BUTTON_STATE), message="the fallback button")
    assert button == {"parent": "navbar-top", "last": True, "text": "Connexion serveur", "position": "static",
                      "top": "", "right": "", "z": "auto", "count": 1}

    # The cross-origin frame gets neither the record nor the button.
    wait_until(lambda: platform.seen("/frame/"), message="the frame to load")
    zano.driver.switch_to.frame(zano.driver.find_element(By.ID, "frame"))
    inside = wait_until(lambda: zano.driver.execute_script(
        "return document.getElementById('inside') && [typeof window.ZANODesktopShell, "
        "!!document.getElementById('zano-desktop-server'), location.origin]"), message="the frame's document")
    assert inside == ["undefined", False, platform.other]
    zano.driver.switch_to.default_content()


def test_fallback_button_raises_the_server_form_and_the_page_stays(app, platform):
    zano = app
    assert open_platform(zano).ok
    count_server_forms(zano)
    switch_to_page(zano, platform.origin)
    wait_loaded(zano)
    zano.driver.execute_script("window.__stayed = 'oui';")
    address = zano.driver.current_url
    wait_until(lambda: zano.driver.execute_script(BUTTON_STATE), message="the fallback button")

    zano.driver.find_element(By.ID, "zano-desktop-server").click()

    zano.switch_to_label("settings")
    wait_until(lambda: zano.driver.execute_script("return window.__forms") == 1, message="the server form request")
    wait_until(lambda: zano.driver.execute_script(
        "return document.getElementById('server-settings').getAttribute('aria-hidden') === 'false'"),
        message="the server form to open")
    wait_until(lambda: visible_windows(zano) == 2, message="the settings window to be visible again")

    switch_to_page(zano, platform.origin)
    assert zano.driver.current_url == address
    assert zano.driver.execute_script("return window.__stayed") == "oui"
    assert opened(zano) == []
    # Refused before any request left: the platform never saw the reserved route.
    assert not platform.seen(SETTINGS_ROUTE)


def test_button_placement_follows_the_page(app, platform):
    zano = app
    open_main(zano, platform)

    zano.driver.get(platform.origin + "/plain/")
    wait_loaded(zano)
    fixed = wait_until(lambda: zano.driver.execute_script(BUTTON_STATE), message="the fixed button")
    assert fixed == {"parent": "BODY", "last": True, "text": "Connexion serveur", "position": "fixed", "top": "12px",
                     "right": "12px", "z": "2000", "count": 1}

    zano.driver.get(platform.origin + "/center/")
    wait_loaded(zano)
    assert zano.driver.execute_script("return !!window.ZANODesktopCenter") is True
    assert zano.driver.execute_script(BUTTON_STATE) is None


def test_other_sites_and_mail_go_to_the_system_opener(app, platform):
    zano = app
    open_main(zano, platform)
    address = zano.driver.current_url
    zano.driver.execute_script("window.__stayed = 'oui';")

    expected = []
    for link, target in (("other-site", f"{platform.other}/docs/guide/"),
                         ("mail", "mailto:support@zano.example?subject=Aide"),
                         ("blank-other", f"{platform.other}/blank/"),
                         ("relay", f"{platform.origin}/connexion/?relais=sso")):
        zano.driver.find_element(By.ID, link).click()
        expected.append(f"1\t{target}")
        wait_until(lambda: opened(zano) == expected, message=f"the opener to get {target}")

    assert zano.driver.current_url == address
    assert zano.driver.execute_script("return window.__stayed") == "oui"
    assert len(zano.driver.window_handles) == 2
    # The login relay on the platform's own origin is decided before its request leaves.
    assert not platform.seen("/connexion/")


def test_window_open_makes_a_popup_on_the_same_origin_only(app, platform):
    zano = app
    open_main(zano, platform)

    zano.driver.find_element(By.ID, "open-other").click()
    wait_until(lambda: opened(zano) == [f"1\t{platform.other}/elsewhere/"], message="the other site at the opener")
    zano.driver.find_element(By.ID, "open-same").click()

    popup = switch_to_page(zano, platform.origin + "/kavo/call/42/")
    assert popup["url"] == f"{platform.origin}/kavo/call/42/"
    wait_loaded(zano)
    assert zano.driver.execute_script("return Object.isFrozen(window.ZANODesktopShell)") is True
    wait_until(lambda: visible_windows(zano) == 2, message="the pop-up window beside main")
    # Settings (hidden), main and one pop-up: the other site's window.open opened nothing.
    assert len(zano.driver.window_handles) == 3
    assert not platform.seen("/elsewhere/")


def test_opening_again_raises_main_or_refuses_another_server(app, platform):
    zano = app
    open_main(zano, platform)

    # The same server: "main" moves to the section, without markers.
    moved = open_platform(zano, target="dashboards")
    assert moved.ok, moved.error
    switch_to_page(zano, platform.origin + "/dashboard/")
    wait_loaded(zano)
    assert zano.driver.current_url == f"{platform.origin}/dashboard/"
    assert [r[2] for r in platform.seen("/dashboard/")] == [""]

    # Another active server: refused, and "main" keeps its page.
    zano.switch_to_label("settings")
    selected = zano.invoke("select_server", {"url": platform.other + "/"})
    assert selected.ok, selected.error
    refused = zano.invoke("open_platform", {"target": "home"})
    assert (refused.ok, refused.error) == (False, OTHER_SERVER_OPEN)
    switch_to_page(zano, platform.origin)
    assert zano.driver.current_url == f"{platform.origin}/dashboard/"
    assert len(zano.driver.window_handles) == 2
