"""A page's window.close() on the real GTK backend, without WebDriver: it is a close request like
the user's, and the window's close rule decides whether the window goes.

The backend's test application (tests/gui/test_app.cpp) runs directly on the display and writes
each event of its window "probe" on standard output; with ZANO_TEST_REFUSE_CLOSE set, its close
rule refuses."""

from __future__ import annotations

import json
import os
import signal
import subprocess
import tempfile
import threading
from pathlib import Path

import pytest

from harness import TEST_APP, isolated_environment, wait_until
from local_server import Site


# Asks to close its window once loaded, then changes its title every 50 ms: a title reported
# after the close request shows that the page, and so its window, outlived the request.
CLOSING_PAGE = """<!doctype html><title>closing</title>
<script>
  addEventListener('load', () => {
    window.close();
    let tick = 0;
    setInterval(() => { document.title = 'tick ' + ++tick; }, 50);
  });
</script>"""


class ProbeRun:
    """The test application on `page`, its events read from its standard output as they come."""

    def __init__(self, page: str, refuse_close: bool):
        if not os.environ.get("DISPLAY"):
            raise RuntimeError("DISPLAY is not set: start Xvfb first")
        self.root = tempfile.TemporaryDirectory(prefix="zano-close-")
        root = Path(self.root.name)
        env = isolated_environment(root)
        env.pop("ZANO_TEST_REFUSE_CLOSE", None)
        env["ZANO_TEST_PAGE"] = page
        if refuse_close:
            env["ZANO_TEST_REFUSE_CLOSE"] = "1"
        self.events: list[dict] = []
        self.process = subprocess.Popen([TEST_APP], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True, start_new_session=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self) -> None:
        for line in self.process.stdout:
            if line.startswith("event "):
                self.events.append(json.loads(line[len("event "):]))

    def kinds(self) -> list[str]:
        """The probe window's events in order, a title change written "title"."""
        return [e["event"] for e in list(self.events) if e.get("window") == "probe"]

    def stop(self) -> None:
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait(timeout=10)
        self.reader.join(timeout=10)
        self.root.cleanup()


@pytest.fixture
def closing_page():
    with Site("127.0.0.1") as site:
        yield site.page("/closing.html", CLOSING_PAGE)


@pytest.fixture
def run_probe():
    runs = []

    def run(page: str, refuse_close: bool) -> ProbeRun:
        runs.append(ProbeRun(page, refuse_close))
        return runs[-1]
    yield run
    for started in runs:
        started.stop()


def test_a_refused_close_keeps_the_window_and_its_page(run_probe, closing_page):
    probe = run_probe(closing_page, refuse_close=True)

    def title_after_close_request():
        kinds = probe.kinds()
        return "close_requested" in kinds and "title" in kinds[kinds.index("close_requested") + 1:]
    wait_until(title_after_close_request, timeout=30, message="a title change after the page's close request")
    kinds = probe.kinds()
    assert kinds.count("close_requested") == 1, kinds
    assert "destroyed" not in kinds, kinds
    assert probe.process.poll() is None, "the application ended with its window kept"


def test_an_accepted_close_ends_the_window_and_with_it_the_application(run_probe, closing_page):
    probe = run_probe(closing_page, refuse_close=False)
    wait_until(lambda: probe.process.poll() is not None, timeout=30,
               message="the application to end with its last window")
    probe.reader.join(timeout=10)
    assert probe.process.returncode == 0
    kinds = [k for k in probe.kinds() if k != "title"]
    # The request reached the close rule first; the window went right after it.
    assert kinds[-2:] == ["close_requested", "destroyed"], kinds
    assert kinds.count("close_requested") == 1, kinds
