"""The real application with a test site stored as its active server: what the end-to-end tests
that meet a platform page share.

The site is zano_site.py's HTTPS server; the application runs inside a private mount
namespace in which WebKit trusts the tests' authority (zano_site.py) and carries no test
switch. The system's opener ("xdg-open") is a script of the test, first on the application's
PATH, which appends its arguments to a file: no real browser or mail client is ever started.
"""

from __future__ import annotations

import json
import os
from contextlib import contextmanager
from pathlib import Path

import pytest

import harness
from harness import SOURCE_DIR, ZanoSession, wait_until
from zano_site import Pages, ZanoSite, private_trust_available, webdriver_trusting_the_tests_authority

SETTINGS_FILE = "desktop-settings.json"
# What the application adds to the query of the platform address it opens.
MARKERS = "zano_desktop=1&zano_client=desktop&zano_desktop_version=0.4.0"
# The platform route that stands for the server settings page.
SETTINGS_ROUTE = "/__zano_desktop_server_settings__"
# The window that the stored settings give the platform's main window.
WINDOW = {"width": 1100, "height": 760, "maximized": False, "zoom": 1.0}


# ---- the build and the trust of the tests' authority ------------------------------------------------

def binary_with_test_roots() -> Path:
    """The test build, whose probe trusts the tests' authority beside the public roots."""
    if os.environ.get("ZANO_TEST_ROOTS_BINARY"):
        return Path(os.environ["ZANO_TEST_ROOTS_BINARY"])
    for build in ("build", "build-gtk"):
        candidate = SOURCE_DIR / build / "tests" / "e2e" / "zano-desktop-testroots"
        if candidate.exists():
            return candidate
    pytest.skip("set ZANO_TEST_ROOTS_BINARY to the zano-desktop-testroots executable")


def launch_where_webkit_trusts_the_tests_authority(directory: Path, monkeypatch) -> None:
    """Sessions started from here on run where WebKit trusts the tests' authority."""
    monkeypatch.setattr(harness, "WEBDRIVER", str(webdriver_trusting_the_tests_authority(directory, harness.WEBDRIVER)))


def require_webkit_trusting_the_tests_authority(directory: Path, monkeypatch) -> None:
    """As above, and skips the test where no private mount namespace can be had."""
    if not private_trust_available():
        pytest.skip("needs a private mount namespace (unshare --mount) to trust the tests' authority in WebKit")
    launch_where_webkit_trusts_the_tests_authority(directory, monkeypatch)


def site_fixture(pages: Pages | None = None):
    """A pytest fixture: the tests' HTTPS site serving `pages` (its default page set when None),
    closed after the test. Assign it to the fixture's name in the test module."""
    @pytest.fixture
    def site(tmp_path):
        with ZanoSite(tmp_path, **({} if pages is None else {"pages": pages})) as server:
            yield server
    return site


# ---- what the application finds on disk ---------------------------------------------------------------

def server_settings(*servers: tuple[str, str], auto_open: bool = False, window: dict | None = None) -> dict:
    """A settings document storing `servers` as (origin, label), the first one active."""
    settings = {"version": 1, "active": servers[0][0] + "/", "auto_open": auto_open,
                "servers": [{"url": origin + "/", "label": label} for origin, label in servers]}
    if window is not None:
        settings["window"] = window
    return settings


def write_settings(config_dir: Path, settings: dict) -> Path:
    """Lays `settings` down as the application's settings file in `config_dir`; its path."""
    config_dir.mkdir(parents=True, exist_ok=True)
    path = config_dir / SETTINGS_FILE
    path.write_text(json.dumps(settings, ensure_ascii=False))
    return path


def settings_laid_down(settings: dict):
    """A session's `prepare` that lays `settings` down before the application starts."""
    def prepare(session: ZanoSession) -> None:
        write_settings(session.config_dir, settings)
    return prepare


def system_opener(directory: Path, with_count: bool = True) -> tuple[dict[str, str], Path]:
    """A stand-in "xdg-open" in `directory`/bin that appends one line per start to a file:
    "count<TAB>arguments", or the arguments alone. The environment that puts it first on the
    PATH, and the file."""
    record = directory / "opened.txt"
    bin_dir = directory / "bin"
    bin_dir.mkdir()
    line = "'%s\\t%s\\n' \"$#\" \"$*\"" if with_count else "'%s\\n' \"$*\""
    opener = bin_dir / "xdg-open"
    opener.write_text(f"#!/bin/sh\nprintf {line} >> '{record}'\n")
    opener.chmod(0o755)
    return {"PATH": f"{bin_dir}:{os.environ.get('PATH', '/usr/bin:/bin')}"}, record


def opened(zano) -> list[str]:
    """What the system's opener was asked to open, one line per start."""
    return zano.opened_file.read_text().splitlines() if zano.opened_file.exists() else []


# ---- the application with the platform stored -----------------------------------------------------------

@contextmanager
def platform_session(tmp_path: Path, platform: ZanoSite, monkeypatch):
    """The application with `platform` as its active server (and its other origin stored too)."""
    require_webkit_trusting_the_tests_authority(tmp_path, monkeypatch)
    env, record = system_opener(tmp_path)
    config_home = tmp_path / "config"
    settings_file = write_settings(config_home / "org.zoni.desktop", server_settings(
        (platform.origin, "Plateforme de test"), (platform.other, "Autre"), window=WINDOW))
    with ZanoSession(env={**env, "XDG_CONFIG_HOME": str(config_home)}) as session:
        session.opened_file = record
        session.settings_file = settings_file
        yield session


def open_platform(zano, **args):
    """Asks the settings page to open the platform; the page call's outcome."""
    zano.switch_to_label("settings")
    zano.wait_for_page()
    return zano.invoke("open_platform", args)


def switch_to_page(zano, url_prefix: str) -> dict:
    return zano.switch_to(lambda w: w["url"].startswith(url_prefix))


def wait_loaded(zano, also: str = "true", what: str = "the platform page"):
    """Waits until the current page has loaded and the script `also` holds on it."""
    wait_until(lambda: zano.driver.execute_script(f"return document.readyState === 'complete' && ({also})"),
               message=f"{what} to load")


def open_main(zano, platform: ZanoSite) -> None:
    """Opens the platform from the settings page and waits in its main window until it has loaded."""
    assert open_platform(zano).ok
    switch_to_page(zano, platform.origin)
    wait_loaded(zano)


def count_server_forms(zano) -> None:
    """Counts, in `window.__forms` of the current page, each time it shows the server form."""
    zano.driver.execute_script("""
        window.__forms = 0;
        const show = window.showServerSettings;
        window.showServerSettings = function () { window.__forms += 1; return show(); };
    """)
