import os

import pytest

from harness import ZanoSession
from platform_app import platform_session, require_webkit_trusting_the_tests_authority


def pytest_collection_modifyitems(config, items):
    if os.environ.get("DISPLAY"):
        return
    skip = pytest.mark.skip(reason="GUI tests need an X display: run them under Xvfb (DISPLAY is not set)")
    for item in items:
        item.add_marker(skip)


@pytest.fixture
def zano():
    """The real application, started by WebKitWebDriver, in a fresh temporary home."""
    with ZanoSession() as session:
        yield session


@pytest.fixture
def webkit_trusts_the_site(tmp_path, monkeypatch):
    """Sessions of the test run where WebKit trusts the tests' authority (skipped where they cannot)."""
    require_webkit_trusting_the_tests_authority(tmp_path, monkeypatch)


@pytest.fixture
def app(tmp_path, platform, monkeypatch):
    """The application with the module's `platform` site stored as its active server (see
    platform_app.py); a module that starts the application otherwise has an `app` of its own."""
    with platform_session(tmp_path, platform, monkeypatch) as session:
        yield session
