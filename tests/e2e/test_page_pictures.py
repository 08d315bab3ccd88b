"""Pictures of a page through WebDriver, and what bounds them.

WebKitGTK answers a WebDriver screenshot with the next update that the page's view presents.
The embedded pages are drawn without compositing, where an update goes out only when something
was repainted: a still page (no caret blinking, nothing moving) sends none, and the command
waited until the page repainted for a reason of its own, which the settings page, after a
server was removed, did only minutes later. The harness's picture makes the page repaint a
transparent pixel while it waits. A view whose window is not on screen (unmapped) paints
nothing at all; every command being bounded, that wait fails within its time-out and names what
it waited for, and the session answers again once the window is back.
"""

from __future__ import annotations

import time

import pytest

from harness import DriverCommandTimeout, ZanoSession, run_program, wait_until

BOUND = 8.0


@pytest.fixture
def zano():
    with ZanoSession(command_timeout=BOUND) as session:
        session.switch_to_label("settings")
        session.wait_for_page()
        yield session


def test_a_picture_of_a_still_page_is_taken_at_once(zano):
    wait_until(lambda: zano.x_windows(), message="the settings window")
    # No focus (so no caret), nothing running: the page has no reason of its own to repaint.
    zano.driver.execute_script("document.activeElement && document.activeElement.blur()")
    wait_until(lambda: zano.driver.execute_script(
        "return document.activeElement === document.body && "
        "document.getAnimations().every((a) => a.playState !== 'running' || !a.effect.target.isConnected "
        "|| a.effect.target.getClientRects().length === 0)"), message="a still page")
    for name in ("still-1", "still-2"):
        page, _ = zano.screenshot(name)
        assert page.read_bytes().startswith(b"\x89PNG")
    # The pixel that was repainted for the picture is gone again.
    assert zano.driver.execute_script("return !!window.__zanoRepaintPulse") is False


def test_a_picture_of_a_window_off_screen_fails_within_the_bound_and_the_session_goes_on(zano):
    window = wait_until(lambda: zano.x_windows(), message="the settings window")[0][0]
    zano.screenshot("shown-settings")

    run_program(["xdotool", "windowunmap", "--sync", window])
    started = time.monotonic()
    with pytest.raises(DriverCommandTimeout) as failure:
        zano.screenshot("unmapped-settings")
    waited = time.monotonic() - started
    assert BOUND <= waited < BOUND + 10, waited
    assert "'screenshot'" in str(failure.value) and "visible windows: []" in str(failure.value)

    # Back on screen, the window answers: the stalled command and the next one both end.
    run_program(["xdotool", "windowmap", "--sync", window])
    page, _ = wait_until(lambda: zano.screenshot("mapped-again-settings"), timeout=30,
                         message="a picture of the settings page once back on screen")
    assert page.read_bytes().startswith(b"\x89PNG")
