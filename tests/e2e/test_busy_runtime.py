"""Tasks of the real application while servers stall: no task waits behind another's network wait.

A "black hole" here is a TCP listener on 127.0.0.1 that accepts connections and never says a
word, so every probe of it waits in the network until its time-out (10 s for `probe_server`).
While eight of them are in flight, a probe of a healthy server and the opening of a pop-up
must still happen at once. The bounds below are generous (a few seconds, where waiting behind
the stalled probes would take ten); the healthy probe's latency is checked against the delay
that the server really added and the time that the call really took.
"""

from __future__ import annotations

import json
import socket
import threading
import time

import pytest
from selenium.webdriver.common.by import By

from harness import ZanoSession, wait_until
from platform_app import binary_with_test_roots, server_settings, settings_laid_down
from zano_site import DISCOVERY_PATH, HTML, Answer, ZanoSite, html_page

STALLED = 8
# The healthy server holds its discovery answer this long: the latency that the probe must report.
ANSWER_DELAY = 0.3
# Far below the ten seconds a task would wait behind a stalled probe, far above a normal answer.
PROMPT = 5.0


class BlackHole:
    """Accepts TCP connections on 127.0.0.1 and keeps them open without a byte in either way."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.held: list[socket.socket] = []
        self._lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            with self._lock:
                self.held.append(connection)

    def connections(self) -> int:
        with self._lock:
            return len(self.held)

    def close(self):
        self.listener.close()
        with self._lock:
            for connection in self.held:
                connection.close()


def pages(site: ZanoSite, path: str) -> Answer:
    if path == DISCOVERY_PATH:
        time.sleep(ANSWER_DELAY)
        return Answer(200, "application/json", json.dumps(site.discovery))
    if path == "/":
        return Answer(200, HTML, html_page("Plateforme", "<button id='call' onclick=\"window.open('/kavo/call/42/')\">"
                                           "Appel</button>"))
    return Answer(200, HTML, html_page("Appel", "<p>appel</p>"))


@pytest.fixture
def app(tmp_path, webkit_trusts_the_site):
    site = ZanoSite(tmp_path, pages=pages)
    hole = BlackHole()
    prepare = settings_laid_down(server_settings((site.origin, "Plateforme de test")))
    with ZanoSession(binary=binary_with_test_roots(), prepare=prepare) as zano:
        yield zano, site, hole
    hole.close()
    site.close()


def stall(zano, hole: BlackHole, count: int) -> None:
    """Starts `count` probes of the black hole from the settings page and waits until each
    holds its connection. Their answers are kept in the page to show they were still pending."""
    before = hole.connections()
    zano.driver.execute_script("""
        window.__stalled = window.__stalled || [];
        for (let i = 0; i < arguments[1]; i++) {
          const slot = window.__stalled.push(null) - 1;
          window.__ZANO__.core.invoke('probe_server', {address: arguments[0]})
            .then((d) => { window.__stalled[slot] = d; }, (e) => { window.__stalled[slot] = String(e); });
        }""", f"127.0.0.1:{hole.port}", count)
    wait_until(lambda: hole.connections() >= before + count, timeout=PROMPT,
               message=f"{count} probes of the black hole in flight at once")


def pending_stalled(zano) -> int:
    return zano.driver.execute_script("return window.__stalled.filter((d) => d === null).length")


def test_a_healthy_probe_and_a_popup_do_not_wait_behind_stalled_probes(app):
    zano, site, hole = app
    zano.switch_to_label("settings")
    zano.wait_for_page()
    settings_handle = zano.driver.current_window_handle

    stall(zano, hole, STALLED)
    started = time.monotonic()
    answer = zano.invoke("probe_server", {"address": site.origin})
    took_ms = (time.monotonic() - started) * 1000
    assert answer.ok, answer.error
    diagnostic = answer.value
    assert (diagnostic["address_ok"], diagnostic["web_ok"], diagnostic["backend_ok"]) == (True, True, True)
    assert took_ms < PROMPT * 1000, f"the healthy probe took {took_ms:.0f} ms"
    # Its true latency: at least the server's own delay, at most the whole call.
    assert ANSWER_DELAY * 1000 <= diagnostic["latency_ms"] <= took_ms, (diagnostic, took_ms)
    assert diagnostic["message"] == f"Connexion vérifiée en {diagnostic['latency_ms']} ms."
    assert pending_stalled(zano) == STALLED, "the stalled probes were still waiting"

    assert zano.invoke("open_platform").ok
    zano.switch_to(lambda w: w["url"].startswith(site.origin + "/?"))
    wait_until(lambda: zano.driver.execute_script("return document.readyState") == "complete",
               message="the platform page")
    main_handle = zano.driver.current_window_handle

    # A fresh set of stalled probes, so that they are surely in flight when the pop-up is asked for.
    zano.driver.switch_to.window(settings_handle)
    stall(zano, hole, STALLED)
    zano.driver.switch_to.window(main_handle)
    started = time.monotonic()
    zano.driver.find_element(By.ID, "call").click()
    zano.switch_to(lambda w: w["url"] == f"{site.origin}/kavo/call/42/", timeout=PROMPT)
    took = time.monotonic() - started
    assert took < PROMPT, f"the pop-up took {took:.1f} s"
    zano.driver.switch_to.window(settings_handle)
    assert pending_stalled(zano) >= STALLED, "the second set of stalled probes was still waiting"
