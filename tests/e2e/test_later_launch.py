"""Later launches of the real application: handed over past a stalled peer, or told plainly
that the running instance does not answer.

The hand-over happens before any window exists, so the launches here need no WebDriver of
their own; the running instance, where there is one, is the session's.
"""

from __future__ import annotations

import fcntl
import os
import signal
import socket
import stat
import subprocess

from harness import default_binary, wait_until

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


def test_a_later_launch_that_cannot_reach_the_instance_says_so_and_fails(tmp_path):
    runtime = tmp_path / "runtime"
    (runtime / "zano-desktop").mkdir(parents=True)
    for d in (runtime, runtime / "zano-desktop"):
        d.chmod(stat.S_IRWXU)
    env = dict(os.environ, XDG_RUNTIME_DIR=str(runtime), HOME=str(tmp_path), XDG_CONFIG_HOME=str(tmp_path / "config"))
    # An instance that holds its place but does not listen.
    with open(runtime / "zano-desktop" / f"{IDENTIFIER}.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        later = subprocess.run([str(default_binary())], env=env, capture_output=True, text=True, timeout=60)
    assert later.returncode == 1, (later.returncode, later.stderr, -later.returncode == signal.SIGABRT)
    assert later.stderr == UNANSWERED
    assert not (tmp_path / "config").exists(), "it ended before its setup"
