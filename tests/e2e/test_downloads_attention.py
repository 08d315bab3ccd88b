"""Downloads, page alerts and page-title attention of the real application, against a local
HTTPS platform page (zano_site.py) and a private session bus with a stand-in notification
service (desktop_bus.py).

The platform page defines `ZANOAlerts`, which records its calls in `window.__alerts`, so the
test reads exactly what the shell told the page.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import subprocess
import threading
from pathlib import Path
from urllib.parse import quote

import pytest
from selenium.webdriver.common.by import By

from desktop_bus import DesktopBus
from harness import ZanoSession, wait_until
from mounted_image import mounted_image
from platform_app import (open_platform, opened, server_settings, switch_to_page, system_opener, wait_loaded,
                          write_settings)
from zano_site import HTML, Answer, ZanoSite, html_page

ALERTS_BODY = """
    <script>
      window.__alerts = [];
      const record = (kind) => (text) => window.__alerts.push([kind, text]);
      window.ZANOAlerts = {info: record('info'), success: record('success'), error: record('error')};
    </script>
    <a id="report" href="/files/rapport.pdf">Rapport</a>
    <a id="broken" href="/files/broken.pdf">Rapport interrompu</a>
    <a id="annexe" href="/files/annexe.pdf">Annexe</a>
    <a id="long" href="/files/long.pdf">Rapport long</a>
    <a id="releve" href="/files/releve.pdf">Relevé</a>
    <a id="outside" href="https://elsewhere.example/clic/">Ailleurs</a>"""
ALERTS_PAGE = html_page("Kavo", ALERTS_BODY)

# Frames of the other origin. WebKit drops a frame's pending navigation when the frame starts
# another, so each frame asks for one download: "seul" with a link with "download" as soon as it
# is loaded, "navigation" by sending itself to a file, and "clic-N" when the button of "clic-0"
# is clicked (one click of the user, three downloads asked for, one in each "clic" frame).
def frame_page(role: str) -> str:
    script = {
        "seul": "save('/files/cadre-seul.pdf');",
        "navigation": "setTimeout(() => { location.href = '/files/cadre-navigation.pdf'; }, 0);",
    }.get(role, "")
    button = ("<button id='save' onclick=\"for (let i = 0; i < parent.frames.length; i++) "
              "try { parent.frames[i].__clic && parent.frames[i].save(parent.frames[i].__file); } catch (e) {}\">"
              "Enregistrer</button>") if role == "clic-0" else ""
    return html_page("Cadre", f"""{button}
    <script>
      window.__file = '/files/cadre-{role}.pdf';
      window.__clic = {'true' if role.startswith('clic-') else 'false'};
      function save(href) {{
        const a = document.createElement('a');
        a.href = href;
        a.download = '';
        document.body.append(a);
        a.click();
      }}
      {script}
    </script>""")


# A name longer than any file system takes, in French.
LONG_NAME = "Relevé de notes " + "é" * 150 + ".pdf"

FRAMES = ("seul", "navigation", "clic-0", "clic-1", "clic-2")


def platform_pages(site: ZanoSite, path: str) -> Answer:
    if path == "/files/rapport.pdf":
        # Each answer differs, so that a file replaced by a later download would show.
        site.served = getattr(site, "served", 0) + 1
        return Answer(200, "application/pdf", f"%PDF rapport, version {site.served}\n".encode() * 64,
                      headers=(("Content-Disposition", 'attachment; filename="rapport.pdf"'),))
    if path == "/files/broken.pdf":
        # The connection ends long before the announced length: the server failed mid-body.
        return Answer(200, "application/pdf", b"%PDF" + b"x" * 200_000,
                      headers=(("Content-Disposition", 'attachment; filename="broken.pdf"'),), cut=4096)
    if path == "/files/annexe.pdf":
        return Answer(200, "application/pdf", b"%PDF annexe\n" * 64,
                      headers=(("Content-Disposition", 'attachment; filename="annexe.pdf"'),))
    if path == "/files/long.pdf":
        # A long download: part of the body, then nothing until the test lets the server go.
        return Answer(200, "application/pdf", b"%PDF" + b"x" * 200_000,
                      headers=(("Content-Disposition", 'attachment; filename="long.pdf"'),), cut=8192,
                      hold=site.hold)
    if path == "/files/releve.pdf":
        return Answer(200, "application/pdf", b"%PDF releve",
                      headers=(("Content-Disposition", f"attachment; filename*=UTF-8''{quote(LONG_NAME)}"),))
    if path.startswith("/files/cadre-") or path.startswith("/files/script-"):
        name = path.rsplit("/", 1)[1]
        return Answer(200, "application/pdf", b"%PDF " + name.encode(),
                      headers=(("Content-Disposition", f'attachment; filename="{name}"'),))
    if path == "/":
        return Answer(200, HTML, ALERTS_PAGE)
    if path.startswith("/cadre/"):
        return Answer(200, HTML, frame_page(path.split("/")[2]))
    if path == "/avec-cadres/":
        frames = "".join(f'<iframe id="{role}" src="{site.other}/cadre/{role}/"></iframe>' for role in FRAMES)
        return Answer(200, HTML, html_page("Kavo", ALERTS_BODY + frames))
    return Answer(404, HTML, "<!doctype html><title>Autre</title>")


@pytest.fixture
def bus(tmp_path):
    desktop = DesktopBus(tmp_path)
    yield desktop
    desktop.close()


@pytest.fixture
def downloads_folder(request, tmp_path):
    """Where the user's Downloads folder is when not in their home folder: on a disk of another
    system's kind (the test's parameter: "ntfs", "fat", "exfat"), mounted while the application
    runs, or under a path whose characters mean something in an address ("odd")."""
    kind = getattr(request, "param", None)
    if kind is None:
        yield None
        return
    if kind == "odd":
        folder = tmp_path / "Mes fichiers #1 100% ?x=y&z" / "Télé\tchargements"
        folder.mkdir(parents=True)
        yield folder
        return
    with mounted_image(kind, tmp_path, tmp_path / "disque" / "Téléchargements") as folder:
        yield folder


@pytest.fixture
def app(request, tmp_path, bus, webkit_trusts_the_site, downloads_folder):
    config_home = tmp_path / "config"
    with ZanoSite(tmp_path, pages=platform_pages) as site:
        site.hold = threading.Event()
        window = {"width": 1000, "height": 700, "maximized": False, "zoom": 1.0}
        write_settings(config_home / "org.zoni.desktop",
                       server_settings((site.origin, "Plateforme de test"), window=window))
        # The user's own Downloads folder, named through the XDG user dirs.
        place = str(downloads_folder) if downloads_folder else "$HOME/Téléchargements"
        (config_home / "user-dirs.dirs").write_text(f'XDG_DOWNLOAD_DIR="{place}"\n')

        opener_env, record = system_opener(tmp_path)
        env = {"XDG_CONFIG_HOME": str(config_home), "DBUS_SESSION_BUS_ADDRESS": bus.address, **opener_env}
        with ZanoSession(env=env) as session:
            session.opened_file = record
            session.site = site
            opened = open_platform(session)
            assert opened.ok, opened.error
            switch_to_page(session, site.origin)
            wait_loaded(session, "Array.isArray(window.__alerts)")
            session.downloads = downloads_folder or session.home / "Téléchargements"
            session.downloads_kind = getattr(request.node, "callspec", None) and \
                request.node.callspec.params.get("downloads_folder")
            try:
                yield session
            finally:
                site.hold.set()


def alerts(zano, count: int) -> list[list[str]]:
    return wait_until(lambda: (lambda found: found if len(found) >= count else None)(
        zano.driver.execute_script("return window.__alerts")), timeout=30, message=f"{count} page alerts")


def descriptors_in_downloads(zano) -> set[str]:
    """What the program's open descriptors lead to in the Downloads folder (the folder itself
    included) or in a private folder of a download, wherever that went."""
    folder = os.path.realpath(zano.downloads)
    found = set()
    for fd in Path(f"/proc/{zano.app_pid()}/fd").iterdir():
        try:
            target = os.readlink(fd)
        except OSError:
            continue  # closed as it was listed
        if target == folder or target.startswith(folder + "/") or ".telechargement-zano-" in target:
            found.add(target)
    return found


def check_descriptors_given_back(zano) -> None:
    """Every download that ended gave back what it held: the Downloads folder, its private
    folder and the file that held its name."""
    try:
        wait_until(lambda: not descriptors_in_downloads(zano), timeout=5, message="the descriptors' release")
    except TimeoutError:
        raise AssertionError(f"descriptors still held: {sorted(descriptors_in_downloads(zano))}") from None


@pytest.mark.parametrize("downloads_folder", [None, "ntfs", "fat", "exfat", "odd"], indirect=True,
                         ids=["home", "ntfs-disk", "fat-disk", "exfat-disk", "odd-path"])
def test_downloads_go_to_a_free_name_in_the_downloads_folder_and_are_announced(app):
    start = "Téléchargement de « {} » dans votre dossier Téléchargements…"
    app.driver.find_element(By.ID, "report").click()
    assert alerts(app, 2) == [["info", start.format("rapport.pdf")],
                              ["success", "« rapport.pdf » est enregistré dans Téléchargements."]]
    first = (app.downloads / "rapport.pdf").read_bytes()
    assert first.startswith(b"%PDF rapport, version 1\n") and len(first) == 24 * 64
    check_descriptors_given_back(app)

    # The same link again: a second file, the first left as it was.
    app.driver.find_element(By.ID, "report").click()
    assert alerts(app, 4)[2:] == [["info", start.format("rapport (1).pdf")],
                                  ["success", "« rapport (1).pdf » est enregistré dans Téléchargements."]]
    assert (app.downloads / "rapport.pdf").read_bytes() == first
    assert (app.downloads / "rapport (1).pdf").read_bytes().startswith(b"%PDF rapport, version 2\n")

    # A server that fails mid-body: the failure is announced and nothing keeps the name.
    app.driver.find_element(By.ID, "broken").click()
    assert alerts(app, 6)[4:] == [["info", start.format("broken.pdf")],
                                  ["error", "Le téléchargement de « broken.pdf » a échoué."]]
    assert sorted(p.name for p in app.downloads.iterdir() if p.name.startswith("broken")) == []
    assert not any(app.home.glob("*.pdf")), "nothing lands in the home folder itself"
    check_descriptors_given_back(app)

    # A name too long for any file system is cut before its extension; FAT through FUSE takes
    # it in ASCII, exFAT as it is.
    name = LONG_NAME.encode()[:255 - len(".pdf")].decode(errors="ignore") + ".pdf"
    if app.downloads_kind == "fat":
        name = name.replace("é", "e")
    app.driver.find_element(By.ID, "releve").click()
    assert alerts(app, 8)[6:] == [["info", start.format(name)],
                                  ["success", f"« {name} » est enregistré dans Téléchargements."]]
    assert (app.downloads / name).read_bytes() == b"%PDF releve"
    check_descriptors_given_back(app)


def staging_folders(downloads: Path) -> list[Path]:
    return [p for p in downloads.iterdir() if p.name.startswith(".telechargement-zano-")]


def test_a_download_writes_through_no_link_and_over_no_file_of_the_downloads_folder(app):
    """WebKit's own partial file ("<name>.wkdownload") and its backup ("~") are names the user
    may hold: a link there to a file elsewhere, or files of the user's own."""
    secret = app.home / "secret.txt"
    secret.write_text("le fichier de l'utilisateur")
    app.downloads.mkdir(parents=True, exist_ok=True)
    (app.downloads / "rapport.pdf.wkdownload").symlink_to(secret)
    (app.downloads / "annexe.pdf.wkdownload").write_text("partiel de l'utilisateur")
    (app.downloads / "annexe.pdf.wkdownload~").write_text("sauvegarde de l'utilisateur")
    before = sorted(p.name for p in app.downloads.iterdir())

    app.driver.find_element(By.ID, "report").click()
    assert alerts(app, 2)[1] == ["success", "« rapport.pdf » est enregistré dans Téléchargements."]
    app.driver.find_element(By.ID, "annexe").click()
    assert alerts(app, 4)[3] == ["success", "« annexe.pdf » est enregistré dans Téléchargements."]

    assert secret.read_text() == "le fichier de l'utilisateur"
    assert (app.downloads / "rapport.pdf.wkdownload").readlink() == secret
    assert (app.downloads / "annexe.pdf.wkdownload").read_text() == "partiel de l'utilisateur"
    assert (app.downloads / "annexe.pdf.wkdownload~").read_text() == "sauvegarde de l'utilisateur"
    report = app.downloads / "rapport.pdf"
    assert not report.is_symlink() and report.read_bytes().startswith(b"%PDF rapport, version 1\n")
    assert (app.downloads / "annexe.pdf").read_bytes() == b"%PDF annexe\n" * 64
    # The two files, and nothing else: no private folder is left behind.
    assert sorted(p.name for p in app.downloads.iterdir()) == sorted(before + ["annexe.pdf", "rapport.pdf"])


def test_quitting_during_a_download_leaves_nothing_of_it_in_the_downloads_folder(app):
    app.driver.find_element(By.ID, "long").click()
    assert alerts(app, 1) == [["info", "Téléchargement de « long.pdf » dans votre dossier Téléchargements…"]]
    # Under way: WebKit writes in a private folder, and the name is held.
    wait_until(lambda: any(any(f.name.endswith(".wkdownload") for f in folder.iterdir())
                           for folder in staging_folders(app.downloads)), timeout=30,
               message="the partial file in a private folder of the Downloads folder")
    assert (app.downloads / "long.pdf").stat().st_size == 0

    pid = app.app_pid()
    main = window_named(app, "Kavo — ZANO")
    subprocess.run(["xdotool", "windowfocus", "--sync", str(main)], capture_output=True, timeout=10)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+q"], check=True, timeout=10)
    wait_until(lambda: not Path(f"/proc/{pid}").exists() or
               Path(f"/proc/{pid}/status").read_text().find("State:\tZ") >= 0, timeout=30,
               message="the application to end")
    assert sorted(p.name for p in app.downloads.iterdir()) == []


def test_a_download_that_the_server_cuts_midway_fails_and_gives_back_what_it_held(app):
    app.driver.find_element(By.ID, "long").click()
    assert alerts(app, 1) == [["info", "Téléchargement de « long.pdf » dans votre dossier Téléchargements…"]]
    private = wait_until(lambda: [folder for folder in staging_folders(app.downloads)
                                  if any(f.name.endswith(".wkdownload") for f in folder.iterdir())], timeout=30,
                         message="the partial file in a private folder of the Downloads folder")
    # Under way, the program holds the Downloads folder, the private folder and the held name.
    downloads = os.path.realpath(app.downloads)
    assert descriptors_in_downloads(app) == {downloads, os.path.realpath(private[0]), downloads + "/long.pdf"}

    app.site.hold.set()
    assert alerts(app, 2)[1] == ["error", "Le téléchargement de « long.pdf » a échoué."]
    check_descriptors_given_back(app)
    assert sorted(p.name for p in app.downloads.iterdir()) == []


def test_downloads_without_the_user_are_refused_and_one_gesture_saves_one_file(app):
    site = app.site
    # Scripts of the platform page, with no click: a link with "download" of the platform's
    # own file, then one of a blob, then a navigation of the main frame to a file, which
    # downloads as it always has. Each waits for the one before: a new navigation would drop
    # the one still being decided.
    save = """
        const a = document.createElement('a');
        a.href = arguments[0] || URL.createObjectURL(new Blob(['%PDF blob'], {type: 'application/pdf'}));
        a.download = 'script.pdf';
        document.body.append(a);
        a.click();"""
    app.driver.execute_script(save, "/files/script-0.pdf")
    wait_until(lambda: site.seen("/files/script-0.pdf"), message="the script's request to reach the server")
    app.driver.execute_script(save, None)
    app.driver.execute_script("location.href = '/files/annexe.pdf'")
    assert alerts(app, 2) == [["info", "Téléchargement de « annexe.pdf » dans votre dossier Téléchargements…"],
                              ["success", "« annexe.pdf » est enregistré dans Téléchargements."]]
    check_descriptors_given_back(app)

    # Frames of another origin download by themselves (a link, a navigation of their own); one
    # click of their user asks for three files and saves one.
    app.driver.get(site.origin + "/avec-cadres/")
    wait_loaded(app, "Array.isArray(window.__alerts)")
    wait_until(lambda: site.seen("/files/cadre-seul.pdf") and site.seen("/files/cadre-navigation.pdf"),
               message="the frames' own requests to reach the server")
    app.driver.switch_to.frame(app.driver.find_element(By.ID, "clic-0"))
    app.driver.find_element(By.ID, "save").click()
    app.driver.switch_to.default_content()
    wait_until(lambda: all(site.seen(f"/files/cadre-clic-{n}.pdf") for n in range(3)),
               message="the three requests of the click")
    # Which of the three is saved is the server's doing: the first answered.
    saved = alerts(app, 2)[1][1].split("« ")[1].split(" »")[0]
    assert saved in {"cadre-clic-0.pdf", "cadre-clic-1.pdf", "cadre-clic-2.pdf"}
    assert alerts(app, 2) == [["info", f"Téléchargement de « {saved} » dans votre dossier Téléchargements…"],
                              ["success", f"« {saved} » est enregistré dans Téléchargements."]]
    # A last download of the user's, after the others had their answers: nothing of theirs
    # was announced or saved meanwhile.
    app.driver.find_element(By.ID, "annexe").click()
    assert [a[1] for a in alerts(app, 4)[2:]] == [
        "Téléchargement de « annexe (1).pdf » dans votre dossier Téléchargements…",
        "« annexe (1).pdf » est enregistré dans Téléchargements."]
    assert sorted(p.name for p in app.downloads.iterdir()) == ["annexe (1).pdf", "annexe.pdf", saved]
    check_descriptors_given_back(app)


def test_a_modifier_key_alone_is_no_gesture_for_the_menus_scripts(app):
    """The menu's "Centre hors connexion" (Ctrl+Shift+Y) calls the page's function: a page that
    replaced it gets no outside opening from the Ctrl and Shift that the page saw go down."""
    app.driver.execute_script("""
        window.__centre = 0;
        window.ZANODesktopCenter = {open() {
          window.__centre++;
          window.open('https://elsewhere.example/centre/');
          location.href = 'https://elsewhere.example/navigation/';
        }};""")
    main = window_named(app, "Kavo — ZANO")
    subprocess.run(["xdotool", "windowactivate", "--sync", str(main)], capture_output=True, timeout=10)
    subprocess.run(["xdotool", "windowfocus", "--sync", str(main)], capture_output=True, timeout=10)
    wait_until(lambda: app.driver.execute_script("return document.hasFocus()"), message="the keyboard focus")
    app.driver.execute_script("""
        window.__keys = [];
        addEventListener('keydown', (e) => window.__keys.push(e.key), true);""")
    subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+shift+y"], check=True, timeout=10)
    wait_until(lambda: app.driver.execute_script("return window.__centre") == 1, message="the menu's script")
    assert app.driver.execute_script("return window.__keys") == ["Control", "Shift"]

    # A click of the user's own opens the one address it asks for, and nothing else came before.
    app.driver.find_element(By.ID, "outside").click()
    wait_until(lambda: opened(app), message="the system opener")
    assert opened(app) == ["1\thttps://elsewhere.example/clic/"]


# ---- a click kept for what follows it at once --------------------------------------------------

# A layer over the whole page, so that a press at the window's middle lands on it. A click
# there does what `window.__click` names ("open" a window of another origin, "download" a file
# with a link with "download"), and a key pressed what `window.__keyAction` names for it.
GESTURE_PAGE = """
    const zone = document.createElement('div');
    zone.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;z-index:10';
    document.body.append(zone);
    window.__click = null;
    window.__clicks = [];
    window.__keys = [];
    window.__keyAction = {};
    window.__act = (what, name) => {
      if (what === 'open') {
        window.open('https://elsewhere.example/' + name + '/');
      } else if (what === 'download') {
        const a = document.createElement('a');
        a.href = '/files/script-' + name + '.pdf';
        a.download = '';
        document.body.append(a);
        a.click();
      }
    };
    zone.addEventListener('click', () => {
      window.__clicks.push(window.__click ? window.__click.join(' ') : 'rien');
      if (window.__click) window.__act(...window.__click);
    });
    addEventListener('keydown', (e) => {
      window.__keys.push(e.key);
      const what = window.__keyAction[e.key];
      if (what) window.__act(what, 'touche-' + e.key);
    }, true);"""

# Longer than the time a kept activation stays good (kActivationLifetime, 2 s).
PAST_THE_ACTIVATION = 3.5


def focused_page(zano) -> str:
    """Sets the page up, gives the main window the keyboard focus; the window's X id."""
    zano.driver.execute_script(GESTURE_PAGE)
    main = str(window_named(zano, "Kavo — ZANO"))
    subprocess.run(["xdotool", "windowactivate", "--sync", main], capture_output=True, timeout=10)
    subprocess.run(["xdotool", "windowfocus", "--sync", main], capture_output=True, timeout=10)
    wait_until(lambda: zano.driver.execute_script("return document.hasFocus()"), message="the keyboard focus")
    return main


def press_middle(window: str, *then: str) -> None:
    """The pointer to the window's middle (on the page's layer), then `then` in the same run of
    xdotool, so that nothing comes between them."""
    subprocess.run(["xdotool", "mousemove", "--window", window, "500", "350", *then], check=True, timeout=20)


def clicks(zano, count: int) -> list[str]:
    return wait_until(lambda: (lambda found: found if len(found) >= count else None)(
        zano.driver.execute_script("return window.__clicks")), message=f"{count} clicks on the page")


def check_clicks_still_act(zano, window: str) -> None:
    """A click whose handler at once opens a window of another origin, then one whose handler
    downloads a file: both act, so what was refused before was refused for its gesture."""
    zano.driver.execute_script("window.__click = ['open', 'clic']")
    count = len(zano.driver.execute_script("return window.__clicks"))
    press_middle(window, "click", "1")
    clicks(zano, count + 1)
    wait_until(lambda: opened(zano), message="the system opener")
    zano.driver.execute_script("window.__click = ['download', 'clic']")
    press_middle(window, "click", "1")
    clicks(zano, count + 2)
    assert [a[1] for a in alerts(zano, 2)] == [
        "Téléchargement de « script-clic.pdf » dans votre dossier Téléchargements…",
        "« script-clic.pdf » est enregistré dans Téléchargements."]


def test_a_click_is_not_kept_for_a_later_modifier_key_or_escape(app):
    """A harmless click, then at once a key that WebKit counts as a gesture and a browser does
    not (a modifier alone, Escape), whose handler opens another origin or downloads: neither
    happens. Each key has a click of its own just before it."""
    site = app.site
    main = focused_page(app)
    keys = ("ctrl", "shift", "alt", "super", "Escape")
    app.driver.execute_script("""window.__keyAction = {Control: 'open', Shift: 'download', Alt: 'open',
        Meta: 'download', Super: 'download', OS: 'download', Escape: 'download'};""")
    for n, key in enumerate(keys):
        press_middle(main, "click", "1", "key", key)
        clicks(app, n + 1)
    seen = wait_until(lambda: (lambda found: found if len(found) >= len(keys) else None)(
        app.driver.execute_script("return window.__keys")), message="the keys in the page")
    assert [k for k in seen if k not in ("Control", "Shift", "Alt", "Escape")] in (["Meta"], ["Super"], ["OS"])
    assert [k for k in seen if k in ("Control", "Shift", "Alt", "Escape")] == ["Control", "Shift", "Alt", "Escape"]
    assert app.driver.execute_script("return window.__clicks") == ["rien"] * len(keys)
    # The downloads were asked for: their requests reached the server.
    wait_until(lambda: site.seen("/files/script-touche-Shift.pdf") and site.seen("/files/script-touche-Escape.pdf"),
               message="the downloads' requests")

    check_clicks_still_act(app, main)
    assert opened(app) == ["1\thttps://elsewhere.example/clic/"]
    assert sorted(p.name for p in app.downloads.iterdir()) == ["script-clic.pdf"]


# Keys that type no character and act on nothing: a modifier or a lock (Shift_Lock, which the
# page sees as "Unidentified"), a dead key, the compose key, a layout-group switch, the keys of
# input methods. Each is pressed alone (twice for the locks, which the second press undoes),
# once with no click and once just after an unused click, and Escape follows each to cancel
# what a dead or compose key began: no keydown handler of the page may open anything.
INERT_KEYS = ("Multi_key", "ISO_Next_Group", "ISO_Prev_Group", "Mode_switch", "ISO_Level3_Shift",
              "ISO_Level5_Shift", "Shift_Lock Shift_Lock", "Caps_Lock Caps_Lock", "Num_Lock Num_Lock", "Scroll_Lock",
              "Hyper_L", "dead_acute", "dead_circumflex", "dead_diaeresis", "Henkan_Mode", "Muhenkan",
              "Hiragana_Katakana", "Kana_Lock", "Hangul", "Hangul_Hanja", "Eisu_toggle", "Codeinput")


def test_keys_that_type_nothing_and_act_on_nothing_are_no_activation(app):
    main = focused_page(app)
    app.driver.execute_script("""
        window.__opening = true;
        addEventListener('keydown', (e) => {
          if (window.__opening) window.open('https://elsewhere.example/touche-' + encodeURIComponent(e.key) + '/');
        }, true);
        const button = document.createElement('button');
        button.id = 'bouton';
        button.style.cssText = 'position:fixed;left:0;top:0;z-index:20';
        button.textContent = 'Bouton';
        button.addEventListener('click', () => window.open('https://elsewhere.example/bouton/'));
        document.body.append(button);""")
    for keys in INERT_KEYS:
        press_middle(main, "key", *keys.split(), "key", "Escape")
        press_middle(main, "click", "1", "sleep", "0.3", "key", *keys.split(), "key", "Escape")
    # Each Escape comes after its key: once the page has seen them all, it has handled every key.
    seen = wait_until(lambda: (lambda found: found if found.count("Escape") == 2 * len(INERT_KEYS) else None)(
        app.driver.execute_script("return window.__keys")), message="the keys in the page")
    assert opened(app) == [], seen

    # Keys that type or act still do, and so does the keyboard's activation of a link or button.
    press_middle(main, "key", "a")
    wait_until(lambda: opened(app), message="the system opener")
    app.driver.execute_script("window.__opening = false; document.getElementById('outside').focus()")
    subprocess.run(["xdotool", "key", "Return"], check=True, timeout=10)
    wait_until(lambda: len(opened(app)) == 2, message="the link's opening")
    app.driver.execute_script("document.getElementById('bouton').focus()")
    subprocess.run(["xdotool", "key", "space"], check=True, timeout=10)
    wait_until(lambda: len(opened(app)) == 3, message="the button's opening")
    assert opened(app) == ["1\thttps://elsewhere.example/touche-a/", "1\thttps://elsewhere.example/clic/",
                           "1\thttps://elsewhere.example/bouton/"]


def test_a_press_held_past_the_activations_time_opens_and_downloads_nothing(app):
    """The click that ends a press is a gesture for WebKit however long the button was held;
    the activation of that press, kept when the button went down, is good a short while only."""
    main = focused_page(app)
    for n, action in enumerate((["open", "tenu"], ["download", "tenu"])):
        app.driver.execute_script("window.__click = arguments[0]", action)
        press_middle(main, "mousedown", "1", "sleep", str(PAST_THE_ACTIVATION), "mouseup", "1")
        clicks(app, n + 1)
    assert app.driver.execute_script("return window.__clicks") == ["open tenu", "download tenu"]
    wait_until(lambda: app.site.seen("/files/script-tenu.pdf"), message="the download's request")

    check_clicks_still_act(app, main)
    assert opened(app) == ["1\thttps://elsewhere.example/clic/"]
    assert sorted(p.name for p in app.downloads.iterdir()) == ["script-clic.pdf"]


def test_a_click_is_not_kept_for_the_menus_scripts(app):
    """The menu chosen from the keyboard just after a click in the page (F10 opens the bar
    without a key reaching the page): WebKit counts the script that the item runs in the page
    as a gesture, and the page's function that it calls gets no outside opening from the click.
    Once as it comes, and once with the page busy when the press reaches it: what the page saw
    of the press then reaches the window only after the menu was chosen, and must not revive
    the click for the menu's script, which the page runs after the press.
    """
    main = focused_page(app)
    app.driver.execute_script("""
        window.__centre = [];
        window.ZANODesktopCenter = {
          open() { window.__centre.push('open'); window.open('https://elsewhere.example/centre/'); },
          sync() { window.__centre.push('sync'); window.open('https://elsewhere.example/sync/'); }};
        // Armed, the page is busy for 1.5 s as the press reaches it, before the press's
        // mousedown (its pointerdown comes first, in the same task).
        window.__busy = false;
        addEventListener('pointerdown', () => {
          if (!window.__busy) return;
          window.__busy = false;
          const end = performance.now() + 1500;
          while (performance.now() < end);
        });""")
    for busy in (False, True):
        app.driver.execute_script("window.__busy = arguments[0]", busy)
        # "Plateforme" is the fourth menu; "Centre hors connexion" its fourth item. The press
        # reaches the page before the menu is chosen, busy or not.
        press_middle(main, "click", "1", "sleep", "0.5", "key", "F10", "Right", "Right", "Right", "Down", "Down",
                     "Down", "Down", "Return")
        wait_until(lambda: len(app.driver.execute_script("return window.__centre")) == 1 + busy,
                   message="the menu's script")
    assert app.driver.execute_script("return window.__centre") == ["open", "open"]
    # The busy page is given the release only once the press is handled: the menu's script,
    # asked for meanwhile, may run first.
    clicks(app, 2)
    assert app.driver.execute_script("return [window.__clicks, window.__keys]") == [["rien", "rien"], []]

    check_clicks_still_act(app, main)
    assert opened(app) == ["1\thttps://elsewhere.example/clic/"]


# ---- focus and window hints, through Xlib ------------------------------------------------------

class _WMHints(ctypes.Structure):
    _fields_ = [("flags", ctypes.c_long), ("input", ctypes.c_int), ("initial_state", ctypes.c_int),
                ("icon_pixmap", ctypes.c_ulong), ("icon_window", ctypes.c_ulong), ("icon_x", ctypes.c_int),
                ("icon_y", ctypes.c_int), ("icon_mask", ctypes.c_ulong), ("window_group", ctypes.c_ulong)]


URGENCY_HINT = 1 << 8


class X11:
    def __init__(self):
        self.lib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
        self.lib.XGetWMHints.restype = ctypes.POINTER(_WMHints)
        self.lib.XGetWMHints.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.lib.XFree.argtypes = [ctypes.c_void_p]
        self.lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.lib.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("cannot open the X display")

    def focus(self, window: int) -> None:
        """Gives the keyboard focus to `window`, or to nobody for 0 (as a window manager would)."""
        self.lib.XSetInputFocus(self.display, window, 0, 0)
        self.lib.XSync(self.display, 0)

    def urgent(self, window: int) -> bool:
        hints = self.lib.XGetWMHints(self.display, window)
        if not hints:
            return False
        try:
            return bool(hints.contents.flags & URGENCY_HINT)
        finally:
            self.lib.XFree(hints)

    def close(self) -> None:
        self.lib.XCloseDisplay(self.display)


def window_named(zano, name: str) -> int:
    found = wait_until(lambda: [wid for wid, title in zano.x_windows() if title == name], timeout=20,
                       message=f"an X window named {name!r}")
    return int(found[0])


def test_a_title_change_in_the_background_notifies_badges_and_asks_for_attention(app, bus):
    x11 = X11()
    try:
        main = window_named(app, "Kavo — ZANO")
        x11.focus(0)
        wait_until(lambda: app.driver.execute_script("return !document.hasFocus()"), message="the window to lose the focus")

        app.driver.execute_script("document.title = '(3) Kavo'")
        notes = wait_until(lambda: bus.events("notify"), message="a notification")
        assert [(n["app_name"], n["icon"], n["summary"], n["body"]) for n in notes] == [(
            "ZANO Desktop", "zano-desktop", "ZANO",
            "3 nouvel(s) élément(s) : messages Kavo ou notifications (3 non lu(s) au total).")]
        assert notes[0]["hints"].get("desktop-entry") == "zano-desktop"
        badge = wait_until(lambda: [e for e in bus.events("launcher") if e["count"] == 3], message="the badge 3")
        assert (badge[-1]["app_uri"], badge[-1]["count-visible"]) == ("application://zano-desktop.desktop", True)
        assert window_named(app, "(3) Kavo — ZANO") == main
        assert x11.urgent(main)

        # The user comes to the window: the attention request ends, the window was never
        # raised or focused by it.
        x11.focus(main)
        wait_until(lambda: not x11.urgent(main), message="the urgency hint to be cleared")

        # In front, a rise is only counted: the badge follows, nothing is announced.
        wait_until(lambda: app.driver.execute_script("return document.hasFocus()"), message="the focus")
        app.driver.execute_script("document.title = '(5) Kavo'")
        wait_until(lambda: [e for e in bus.events("launcher") if e["count"] == 5], message="the badge 5")
        window_named(app, "(5) Kavo — ZANO")
        assert len(bus.events("notify")) == 1
        assert not x11.urgent(main)
    finally:
        x11.close()
