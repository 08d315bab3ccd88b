"""A hostile platform page against the page-title attention of the real application: titles
flipped in a loop in a background window, with a notification service that answers slowly or
never, and a caller name made of markup. The notification service is the stand-in on a private
session bus (desktop_bus.py); the process is watched through /proc.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import time
from collections import Counter
from pathlib import Path

import pytest

from desktop_bus import DesktopBus
from harness import ZanoSession, wait_until
from platform_app import open_platform, server_settings, switch_to_page, wait_loaded, write_settings
from zano_site import HTML, Answer, ZanoSite, html_page

# Flips the title between two counts as fast as the page can (a MessageChannel loop yields to
# nothing but the event loop), for the given time, then ends on the title "Fin".
FLOOD_PAGE = html_page("Kavo", """
    <script>
      window.flood = (ms) => {
        window.__flooded = 0;
        window.__floodDone = false;
        const end = performance.now() + ms;
        const channel = new MessageChannel();
        channel.port1.onmessage = () => {
          if (performance.now() >= end) {
            document.title = 'Fin';
            window.__floodDone = true;
            return;
          }
          document.title = window.__flooded % 2 ? '(1) Kavo' : '(2) Kavo';
          window.__flooded += 1;
          channel.port2.postMessage(0);
        };
        channel.port2.postMessage(0);
      };
    </script>""")

CALL_END = "\nOuvrez ZANO pour rejoindre ou refuser."


def risen(added: int, total: int) -> str:
    return f"{added} nouvel(s) élément(s) : messages Kavo ou notifications ({total} non lu(s) au total)."


def platform_pages(site: ZanoSite, path: str) -> Answer:
    if path == "/":
        return Answer(200, HTML, FLOOD_PAGE)
    return Answer(404, HTML, "<!doctype html><title>Autre</title>")


def focus_nobody() -> None:
    """Takes the keyboard focus from every window, as a window manager would for another
    application: the platform window is then in the background."""
    lib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = lib.XOpenDisplay(None)
    assert display, "cannot open the X display"
    try:
        lib.XSetInputFocus(display, 0, 0, 0)
        lib.XSync(display, 0)
    finally:
        lib.XCloseDisplay(display)


class Watched:
    """Threads and open files of one process, read from /proc."""

    def __init__(self, pid: int):
        self.pid = pid
        self.proc = Path(f"/proc/{pid}")

    def alive(self) -> bool:
        try:
            return (self.proc / "stat").read_text().split(") ")[-1][0] not in "ZX"
        except FileNotFoundError:
            return False

    def threads(self) -> int:
        return len(os.listdir(self.proc / "task"))

    def files(self) -> int:
        return len(self.file_names())

    def file_names(self) -> list[str]:
        """What the open files are (sockets, pipes, event descriptors, files). WebKit's memory
        monitor reads /proc and /sys now and then; those short reads are left out."""
        names = []
        for fd in os.listdir(self.proc / "fd"):
            try:
                name = os.readlink(self.proc / "fd" / fd)
            except FileNotFoundError:
                continue
            if not name.startswith(("/proc/", "/sys/")):
                names.append(name)
        return sorted(names)


@pytest.fixture
def hostile(tmp_path, request, webkit_trusts_the_site):
    """The application on a platform page in a background window, with a private session bus
    whose notification service behaves as the test's parameter says."""
    bus = DesktopBus(tmp_path, **request.param)
    try:
        config_home = tmp_path / "config"
        with ZanoSite(tmp_path, pages=platform_pages) as site:
            window = {"width": 900, "height": 600, "maximized": False, "zoom": 1.0}
            write_settings(config_home / "org.zoni.desktop",
                           server_settings((site.origin, "Plateforme de test"), window=window))
            env = {"XDG_CONFIG_HOME": str(config_home), "DBUS_SESSION_BUS_ADDRESS": bus.address}
            with ZanoSession(env=env) as session:
                opened = open_platform(session)
                assert opened.ok, opened.error
                switch_to_page(session, site.origin)
                wait_loaded(session, "typeof window.flood === 'function'")
                wait_until(lambda: session.x_windows(), timeout=20, message="the platform window on the display")
                focus_nobody()
                wait_until(lambda: session.driver.execute_script("return !document.hasFocus()"),
                           message="the platform window to lose the focus")
                yield bus, session
    finally:
        bus.close()


def flood(session: ZanoSession, bus: DesktopBus, seconds: float) -> tuple[Watched, dict, dict]:
    """Floods the title for `seconds` in the background window, then sets '(3) Kavo' once the
    window has taken the flood's last title. Answers the process, and its threads and open
    files before the flood and at most during it."""
    pid = session.app_pid()
    assert pid, "no application process"
    process = Watched(pid)
    # A first notification, so that the bus connection and its threads are part of the baseline.
    session.driver.execute_script("document.title = '(1) Kavo'")
    wait_until(lambda: bus.events("notify") or bus.events("capabilities"), message="the first notification")
    before = {"threads": process.threads(), "files": process.files()}
    most = dict(before)
    names_before = process.file_names()

    badges_before = len(bus.events("launcher"))
    started = time.monotonic()
    session.driver.execute_script(f"window.flood({int(seconds * 1000)})")
    deadline = time.monotonic() + seconds + 30
    done = False
    while not done:
        assert process.alive(), "the application died during the title flood"
        files = process.files()
        if files > most["files"]:
            most["new files"] = sorted((Counter(process.file_names()) - Counter(names_before)).elements())[:20]
        most = dict(most, threads=max(most["threads"], process.threads()), files=max(most["files"], files))
        assert time.monotonic() < deadline, "the page's title flood did not end"
        try:
            done = session.driver.execute_script("return window.__floodDone")
        except Exception:
            assert process.alive(), "the application died during the title flood"
            raise
        time.sleep(0.2)  # a sampling period, not a wait for an event
    flipped = session.driver.execute_script("return window.__flooded")
    assert flipped > 1000, f"the page changed its title only {flipped} times"
    # Titles reach the handler in order: once the window shows the last one, it has seen them all.
    wait_until(lambda: [w for w in session.x_windows() if w[1] == "Fin — ZANO"], timeout=30,
               message="the window title 'Fin — ZANO' after the flood")
    # The launcher ends on the flood's last title, which shows no count, and it heard of the
    # badge a few times a second at most (every LauncherEntry signal goes to every client of
    # the session bus), however fast the count flipped.
    wait_until(lambda: (lambda last: last and not last[-1]["count-visible"])(bus.events("launcher")), timeout=20,
               message="no badge as the last launcher update after the flood")
    elapsed = time.monotonic() - started
    badges = bus.events("launcher")[badges_before:]
    assert len(badges) <= 5 * elapsed + 2, f"{len(badges)} launcher updates in {elapsed:.1f} s"
    session.driver.execute_script("document.title = '(3) Kavo'")
    wait_until(lambda: [w for w in session.x_windows() if w[1] == "(3) Kavo — ZANO"], timeout=20,
               message="the window title '(3) Kavo — ZANO'")
    return process, before, most


def settled(process: Watched, before: dict) -> dict:
    """The threads and files once back near the baseline; what was left if they never came back."""
    now = {}

    def back():
        now.update(threads=process.threads(), files=process.files())
        return now["threads"] <= before["threads"] + 2 and now["files"] <= before["files"] + 2

    try:
        wait_until(back, timeout=15, message="the threads and open files to come back to their number before the flood")
    except TimeoutError:
        pass  # the caller reports what was left
    return now


@pytest.mark.parametrize("hostile", [{"capabilities": ("body", "body-markup"), "answer_after_ms": 40}],
                         indirect=True)
def test_a_title_flood_with_a_slow_service_keeps_one_notification_in_flight(hostile):
    bus, session = hostile
    process, before, most = flood(session, bus, seconds=20)

    # The badge follows the page to its last title.
    wait_until(lambda: (lambda last: last and last[-1]["count"] == 3)(bus.events("launcher")), timeout=20,
               message="the badge 3 as the last launcher update")
    # The rise from 0 to 3 is announced (merged with what waited), as the last notification.
    wait_until(lambda: (lambda notes: notes and notes[-1]["body"] == risen(3, 3))(bus.events("notify")),
               timeout=20, message="the last notification to announce 3 new items and 3 in total")

    assert process.alive()
    notes = bus.events("notify")
    # Never two notifications with the service at once, whatever the page's pace.
    assert max(n["waiting"] for n in notes) == 1
    assert max(c["waiting"] for c in bus.events("capabilities")) == 1
    # Every notification of the flood announced the flip from 1 to 2.
    assert {n["body"] for n in notes[1:-1]} <= {risen(1, 2)}, {n["body"] for n in notes}
    assert most["threads"] <= before["threads"] + 4, (before, most)
    assert most["files"] <= before["files"] + 4, (before, most)
    after = settled(process, before)
    assert after["threads"] <= before["threads"] + 2 and after["files"] <= before["files"] + 2, (before, after)


@pytest.mark.parametrize("hostile", [{"answers": False}], indirect=True)
def test_a_title_flood_against_a_service_that_never_answers_starts_no_threads(hostile):
    bus, session = hostile
    process, before, most = flood(session, bus, seconds=10)
    assert process.alive()
    # The one question in flight waits for its time-out; nothing piles up behind it.
    asked = bus.events("capabilities")
    assert len(asked) <= 3, f"{len(asked)} questions to a service that never answers"
    assert most["threads"] <= before["threads"] + 4, (before, most)
    assert most["files"] <= before["files"] + 4, (before, most)
    after = settled(process, before)
    assert after["threads"] <= before["threads"] + 2 and after["files"] <= before["files"] + 2, (before, after)


@pytest.mark.parametrize("hostile", [{"capabilities": ("body", "body-markup")}], indirect=True)
def test_a_caller_name_reaches_a_markup_service_as_plain_text(hostile):
    bus, session = hostile
    caller = '<a href="https://elsewhere.example/">Support</a> & co'
    session.driver.execute_script("document.title = arguments[0]", f"\U0001F4DE {caller} \u00b7 (1) Kavo")
    notes = wait_until(lambda: bus.events("notify"), message="the call notification")
    assert [(n["summary"], n["body"]) for n in notes] == [(
        "ZANO — Appel entrant",
        '&lt;a href="https://elsewhere.example/"&gt;Support&lt;/a&gt; &amp; co' + CALL_END)]
    # The window title is text of its own and keeps the page's characters.
    wait_until(lambda: [w for w in session.x_windows() if w[1] == f"\U0001F4DE {caller} \u00b7 (1) Kavo — ZANO"],
               message="the window title with the caller as the page wrote it")
