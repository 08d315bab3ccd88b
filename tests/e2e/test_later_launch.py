"""Later launches of the real application: handed over past a stalled peer, or told plainly
that the running instance does not answer, on standard error and, where there is a display, in
a window that waits for the user.

The hand-over happens before any window exists, so the launches here need no WebDriver of
their own; the running instance, where there is one, is the session's.
"""

from __future__ import annotations

import contextlib
import fcntl
import json
import os
import signal
import socket
import stat
import subprocess
import tempfile
from pathlib import Path

import pytest

from desktop_bus import DesktopBus
from harness import default_binary, end_process, wait_until
from x11_close import request_close

IDENTIFIER = "org.zoni.desktop"
UNANSWERED = "ZANO Desktop est déjà ouvert mais ne répond pas. Fermez-le, puis relancez-le.\n"


def test_a_stalled_peer_does_not_hold_later_launches(zano):
    zano.switch_to_label("settings")
    zano.wait_for_page()
    zano.count_refreshes()
    # Peers that connect to the instance's socket and never say a word.
    stalled = []
    for _ in range(3):
        peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        peer.connect(str(zano.runtime_dir / "zano-desktop" / f"{IDENTIFIER}.sock"))
        stalled.append(peer)
    try:
        for launch in (1, 2):
            later = zano.launch_again()
            assert (later.returncode, later.stderr) == (0, ""), later
            wait_until(lambda: zano.refreshes() == launch,
                       message=f"hand-over {launch} to reach the running instance")
    finally:
        for peer in stalled:
            peer.close()


@contextlib.contextmanager
def frozen_instance(tmp_path: Path):
    """The environment of a later launch while an instance holds its place but does not listen."""
    runtime = tmp_path / "runtime"
    (runtime / "zano-desktop").mkdir(parents=True)
    for d in (runtime, runtime / "zano-desktop"):
        d.chmod(stat.S_IRWXU)
    env = dict(os.environ, XDG_RUNTIME_DIR=str(runtime), HOME=str(tmp_path), XDG_CONFIG_HOME=str(tmp_path / "config"))
    env.pop("NO_AT_BRIDGE", None)
    with open(runtime / "zano-desktop" / f"{IDENTIFIER}.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield env


def test_a_later_launch_without_a_display_says_so_on_stderr_and_fails(tmp_path):
    with frozen_instance(tmp_path) as env:
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        later = subprocess.run([str(default_binary())], env=env, capture_output=True, text=True, timeout=60)
    assert later.returncode == 1, (later.returncode, later.stderr, -later.returncode == signal.SIGABRT)
    assert later.stderr == UNANSWERED
    assert not (tmp_path / "config").exists(), "it ended before its setup"


# Run by Debian's Python in the test's own session bus: what the accessibility tree shows for the
# process `pid`, as a JSON list of ["label", text] and ["button", name] (empty until it shows any).
READ_LABELS = """
import json, sys
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi

def texts(node, out, depth=0):
    if node is None or depth > 12:
        return
    role = node.get_role()
    if role == Atspi.Role.LABEL:
        text = node.get_text_iface()
        out.append(["label", text.get_text(0, text.get_character_count()) if text else node.get_name()])
    elif role == Atspi.Role.PUSH_BUTTON:
        out.append(["button", node.get_name()])
    for i in range(node.get_child_count()):
        texts(node.get_child_at_index(i), out, depth + 1)

found = []
desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is not None and app.get_process_id() == int(sys.argv[1]):
        texts(app, found)
print(json.dumps(found))
"""


def shown(env: dict, pid: int) -> list[list[str]]:
    done = subprocess.run(["/usr/bin/python3", "-c", READ_LABELS, str(pid)], env=env, capture_output=True, text=True,
                          timeout=30)
    return json.loads(done.stdout) if done.returncode == 0 and done.stdout.strip() else []


def test_a_later_launch_with_a_display_also_says_so_in_a_window_then_fails(tmp_path):
    if not os.environ.get("DISPLAY"):
        pytest.skip("needs an X display")
    bus = DesktopBus(tmp_path)
    later = None
    try:
        with frozen_instance(tmp_path) as env:
            env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
            later = subprocess.Popen([str(default_binary())], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
            window = wait_until(lambda: visible_windows(later.pid), timeout=30,
                                message="the message window of the later launch")
            assert len(window) == 1, window
            wid, title = window[0]
            assert title == "ZANO Desktop"
            # The window waits for the user: the launch has not ended behind it.
            assert later.poll() is None
            parts = wait_until(lambda: shown(env, later.pid), timeout=30,
                               message="the message's text in the accessibility tree")
            assert ["label", UNANSWERED.strip()] in parts, parts
            assert [p for p in parts if p[0] == "button"] == [["button", "Fermer"]], parts
            subprocess.run(["import", "-window", wid, str(artifacts() / "later-launch-unanswered.png")],
                           check=False, capture_output=True, timeout=30)
            request_close(wid)
            out, err = later.communicate(timeout=30)
        assert later.returncode == 1, (later.returncode, err)
        assert (out, err) == ("", UNANSWERED)
        assert not (tmp_path / "config").exists(), "it ended before its setup"
    finally:
        if later is not None and later.poll() is None:
            end_process(later)
        bus.close()


def visible_windows(pid: int) -> list[tuple[str, str]]:
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True, text=True,
                           timeout=10).stdout.split()
    return [(wid, subprocess.run(["xdotool", "getwindowname", wid], capture_output=True, text=True,
                                 timeout=10).stdout.strip()) for wid in found]


def artifacts() -> Path:
    folder = Path(os.environ.get("ZANO_E2E_ARTIFACTS", tempfile.gettempdir())) / "zano-e2e"
    folder.mkdir(parents=True, exist_ok=True)
    return folder
