import os

import pytest

from harness import ZanoSession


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
