#!/usr/bin/env python3
"""Runs one end-to-end test file on an X display of its own.

The files run side by side, and several of them type real keys (shortcuts, F10, Ctrl+Q) or
ask the X server about focus and stacking: on a shared display a key goes to whichever test's
window has the focus at that moment. Each file therefore gets its own Xvfb, which picks a
free display number itself (-displayfd), so parallel starts never race for one.

Usage: own_display.py COMMAND [ARGS...]
"""
import os
import select
import signal
import subprocess
import sys

START_SECONDS = 30


def main() -> int:
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        number = b""
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], START_SECONDS)
            chunk = os.read(read_end, 16) if ready else b""
            if not chunk:
                print(f"own_display: Xvfb gave no display number within {START_SECONDS} s "
                      f"(exit status {xvfb.poll()})", file=sys.stderr)
                return 1
            number += chunk
        env = dict(os.environ, DISPLAY=":" + number.decode().strip())
        env.pop("WAYLAND_DISPLAY", None)
        child = subprocess.Popen(sys.argv[1:], env=env)
        # ctest ends a test that runs past its time-out with SIGTERM: pass it on, so the test's
        # own clean-up runs and the display goes with it.
        signal.signal(signal.SIGTERM, lambda *_: child.terminate())
        return child.wait()
    finally:
        os.close(read_end)
        xvfb.terminate()
        try:
            xvfb.wait(timeout=10)
        except subprocess.TimeoutExpired:
            xvfb.kill()
            xvfb.wait()


if __name__ == "__main__":
    sys.exit(main())
