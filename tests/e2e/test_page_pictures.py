"""Pictures of a page through WebDriver, and what bounds them.

WebKitGTK answers a WebDriver screenshot with the next frame that the page's window shows. A
window that the X server does not draw (hidden, or covered whole by another window: there is no
compositing window manager under Xvfb) shows none, and the command waits until it is drawn again.
The harness bounds every command: such a wait fails within its time-out and names what it waited
for, and the session still answers once the window shows again.
"""

from __future__ import annotations

import contextlib
import ctypes
import ctypes.util
import time

import pytest

from harness import DriverCommandTimeout, ZanoSession, run_program, wait_until

BOUND = 8.0


@contextlib.contextmanager
def covering_window(x: int, y: int, width: int, height: int):
    """A plain X window mapped above the others at the given place, for as long as the block runs."""
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XCreateSimpleWindow.restype = ctypes.c_ulong
    x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                        ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
    for name in ("XMapRaised", "XDestroyWindow"):
        getattr(x11, name).argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    display = x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the X display")
    try:
        window = x11.XCreateSimpleWindow(display, x11.XDefaultRootWindow(display), x, y, width, height, 0, 0, 0)
        x11.XMapRaised(display, window)
        x11.XSync(display, 0)
        yield
        x11.XDestroyWindow(display, window)
        x11.XSync(display, 0)
    finally:
        x11.XCloseDisplay(display)


def geometry(window_id: str) -> tuple[int, int, int, int]:
    fields = dict(line.split("=", 1) for line in
                  run_program(["xdotool", "getwindowgeometry", "--shell", window_id]).stdout.split())
    return int(fields["X"]), int(fields["Y"]), int(fields["WIDTH"]), int(fields["HEIGHT"])


@pytest.fixture
def zano():
    with ZanoSession(command_timeout=BOUND) as session:
        session.switch_to_label("settings")
        session.wait_for_page()
        yield session


def test_a_picture_of_a_covered_window_fails_within_the_bound_and_the_session_goes_on(zano):
    window = wait_until(lambda: zano.x_windows(), message="the settings window")[0][0]
    assert zano.driver.get_screenshot_as_base64()

    with covering_window(*geometry(window)):
        zano.driver.execute_script("document.body.dataset.covered = 'yes'")  # something new to draw
        started = time.monotonic()
        with pytest.raises(DriverCommandTimeout) as failure:
            zano.screenshot("covered-settings")
        waited = time.monotonic() - started
    assert BOUND <= waited < BOUND + 10, waited
    assert "'screenshot'" in str(failure.value) and "visible windows" in str(failure.value)

    # Drawn again, the window answers: the stalled command and the next one both end.
    page, _ = wait_until(lambda: zano.screenshot("uncovered-settings"), timeout=30,
                         message="a picture of the settings page once uncovered")
    assert page.read_bytes().startswith(b"\x89PNG")
    assert zano.driver.execute_script("return document.body.dataset.covered") == "yes"
