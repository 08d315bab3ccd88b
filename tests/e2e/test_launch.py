"""The launch of the application under WebKitWebDriver, when the port that WebKitWebDriver
chose for the application's inspector server is taken by another program before the
application listens on it (a race of busy runs): the launch is made again at once instead of
waiting on that port.

The application is started through a wrapper that, on its first start only, takes that port
itself (a listener that accepts and never answers, as another test's server would) before it
becomes the application.
"""

from __future__ import annotations

import sys
from pathlib import Path

import harness
from harness import ZanoSession

WRAPPER = """#!/bin/sh
echo start >> "{starts}"
if [ ! -e "{marker}" ]; then
  : > "{marker}"
  port=${{WEBKIT_INSPECTOR_SERVER##*:}}
  {python} -c 'import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(8); open(sys.argv[2], "w").close()
time.sleep(120)' "$port" "{marker}.listening" &
  while [ ! -e "{marker}.listening" ]; do sleep 0.05; done
fi
exec "{binary}" "$@"
"""


def test_a_launch_whose_inspector_port_was_taken_is_made_again_at_once(tmp_path):
    marker = tmp_path / "first-start"
    wrapper = tmp_path / "zano-desktop"
    starts = tmp_path / "starts"
    wrapper.write_text(WRAPPER.format(marker=marker, starts=starts, python=sys.executable,
                                      binary=harness.default_binary()))
    wrapper.chmod(0o755)
    with ZanoSession(binary=wrapper) as zano:
        zano.switch_to_label("settings")
        zano.wait_for_page()
        assert zano.invoke("desktop_state").ok
    # The first start met the taken port, the second one is the session's.
    assert Path(f"{marker}.listening").exists()
    assert starts.read_text().split() == ["start", "start"]
