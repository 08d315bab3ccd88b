"""The real application with a test site stored as its active server, for the tests of
platform windows.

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
from harness import ZanoSession, wait_until
from zano_site import ZanoSite, private_trust_available, webdriver_trusting_the_tests_authority


@contextmanager
def platform_session(tmp_path: Path, platform: ZanoSite, monkeypatch):
    """The application with `platform` as its active server (and its other origin stored too)."""
    if not private_trust_available():
        pytest.skip("needs a private mount namespace (unshare --mount) to trust the tests' authority in WebKit")

    monkeypatch.setattr(harness, "WEBDRIVER", str(webdriver_trusting_the_tests_authority(tmp_path, harness.WEBDRIVER)))

    opened = tmp_path / "opened.txt"
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    opener = bin_dir / "xdg-open"
    opener.write_text(f"#!/bin/sh\nprintf '%s\\t%s\\n' \"$#\" \"$*\" >> '{opened}'\n")
    opener.chmod(0o755)

    config_home = tmp_path / "config"
    (config_home / "org.zoni.desktop").mkdir(parents=True)
    (config_home / "org.zoni.desktop" / "desktop-settings.json").write_text(json.dumps({
        "version": 1, "active": platform.origin + "/", "auto_open": False,
        "servers": [{"url": platform.origin + "/", "label": "Plateforme de test"},
                    {"url": platform.other + "/", "label": "Autre"}],
        "window": {"width": 1100, "height": 760, "maximized": False, "zoom": 1.0},
    }))

    env = {"PATH": f"{bin_dir}:{os.environ.get('PATH', '/usr/bin:/bin')}", "XDG_CONFIG_HOME": str(config_home)}
    with ZanoSession(env=env) as session:
        session.opened_file = opened
        session.settings_file = config_home / "org.zoni.desktop" / "desktop-settings.json"
        yield session


def opened(zano) -> list[str]:
    """What the system's opener was asked to open: one line per start, "count<TAB>arguments"."""
    return zano.opened_file.read_text().splitlines() if zano.opened_file.exists() else []


def open_platform(zano, **args):
    zano.switch_to_label("settings")
    zano.wait_for_page()
    return zano.invoke("open_platform", args)


def switch_to_page(zano, url_prefix: str) -> dict:
    return zano.switch_to(lambda w: w["url"].startswith(url_prefix))


def wait_loaded(zano):
    wait_until(lambda: zano.driver.execute_script("return document.readyState === 'complete'"),
               message="the platform page to load")
