"""What the real application offers when its update server has a newer release, for the copies
that cannot replace themselves: a build tree, a folder laid out as the release archive
installs it but that this user cannot write, and the Debian package's files under /usr (laid
out in a private mount namespace, over the real /usr). Each shows the release and one French
sentence that says how it is updated, with no button that installs, and never asks the local
HTTPS update server for the package, not even when a page goes to the install route.
"""

from __future__ import annotations

import json
import os
import platform
import shutil
import stat
import subprocess
from contextlib import contextmanager, nullcontext
from pathlib import Path
from typing import Callable, Iterator

import pytest

from harness import ZanoSession, wait_until
from platform_app import server_settings, write_settings
from zano_site import DISCOVERY_PATH, HEALTHY, Answer, ZanoSite

ARCH = platform.machine()
RUNNING = os.environ.get("ZANO_APP_VERSION", "")
BINARY = Path(os.environ.get("ZANO_TEST_ROOTS_BINARY", "/nonexistent"))
OFFERED = "99.0.0"
ENDPOINT = f"/api/v1/apps/updates/desktop/linux/{ARCH}/{RUNNING}/"
PACKAGE = "/releases/zano-desktop.tar.gz"
INSTALL_ROUTE = "/__zano_update__/install"

BY_NEW_ARCHIVE = ("Cette copie ne peut pas se mettre à jour elle-même : installez la nouvelle version à partir de "
                  "son archive.")
BY_PACKAGE_MANAGER = ("Cette copie a été installée par le paquet Debian : installez la nouvelle version avec le "
                      "gestionnaire de paquets du système.")

pytestmark = pytest.mark.skipif(not (RUNNING and BINARY.exists()),
                                reason="needs the test build (ZANO_TEST_ROOTS_BINARY, ZANO_APP_VERSION)")


def update_server(directory: Path) -> ZanoSite:
    """The stand-in ZANO server: its discovery document, a release greater than the running
    one, and that release's package (bytes that only a request for them would reveal)."""
    def pages(site: ZanoSite, path: str) -> Answer:
        if path == DISCOVERY_PATH:
            return Answer(200, "application/json", json.dumps(HEALTHY))
        if path == ENDPOINT:
            return Answer(200, "application/json", json.dumps({
                "version": OFFERED, "notes": "  Corrections <b>importantes</b>\n",
                "url": site.origin + PACKAGE, "signature": "c2lnbmF0dXJl"}))
        if path == PACKAGE:
            return Answer(200, "application/gzip", b"\x1f\x8b" + b"P" * 4096)
        return Answer(404, "text/plain", "not found")
    return ZanoSite(directory, pages=pages)


def lay_out_release(app_dir: Path) -> Path:
    """The program and its version file as the release archive installs them; the program."""
    (app_dir / "bin").mkdir(parents=True)
    (app_dir / "share" / "zano-desktop").mkdir(parents=True)
    program = app_dir / "bin" / "zano-desktop"
    shutil.copy2(BINARY, program)
    (app_dir / "share" / "zano-desktop" / "version").write_text(f"{RUNNING}\n")
    return program


@contextmanager
def unwritable(folder: Path) -> Iterator[None]:
    """`folder` refuses this user's writes: read-only permissions, or for root (whom they do
    not stop) the file system's immutable flag."""
    if os.geteuid() != 0:
        folder.chmod(0o555)
        try:
            yield
        finally:
            folder.chmod(0o755)
        return
    if subprocess.run(["chattr", "+i", str(folder)], capture_output=True).returncode != 0:
        pytest.skip(f"this file system cannot make {folder} immutable")
    try:
        yield
    finally:
        subprocess.run(["chattr", "-i", str(folder)], check=True)


def build_tree(tmp_path: Path) -> tuple[Path, Callable]:
    # The test build's own program, where the build left it.
    return BINARY, nullcontext


def read_only_install(tmp_path: Path) -> tuple[Path, Callable]:
    app_dir = tmp_path / "opt" / f"zano-desktop-{RUNNING}-linux-{ARCH}"
    program = lay_out_release(app_dir)
    return program, lambda: unwritable(app_dir)


def debian_package(tmp_path: Path) -> tuple[Path, Callable]:
    """The program at /usr/bin/zano-desktop and its version file at
    /usr/share/zano-desktop/version, as the .deb installs them, in an overlay of /usr that
    only the application's private mount namespace sees."""
    if subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode != 0:
        pytest.skip("needs a private mount namespace (unshare --mount) to lay files over /usr")
    upper, work = tmp_path / "usr-upper", tmp_path / "usr-work"
    lay_out_release(upper)
    work.mkdir()
    launcher = tmp_path / "zano-desktop-under-usr"
    launcher.write_text(
        "#!/bin/sh\n"
        "exec unshare --mount --propagation private sh -c "
        f"'mount -t overlay overlay -o lowerdir=/usr,upperdir={upper},workdir={work} /usr "
        "&& exec /usr/bin/zano-desktop \"$@\"' zano-desktop \"$@\"\n")
    launcher.chmod(launcher.stat().st_mode | stat.S_IXUSR)
    return launcher, nullcontext


BANNER = """
    const b = document.getElementById('zano-update-banner');
    if (!b) return null;
    return {title: b.querySelector('strong').textContent, text: b.children[1].textContent,
            buttons: Array.from(b.querySelectorAll('button')).map((e) => e.textContent)};
"""


def wait_for_banner(zano: ZanoSession, timeout: float = 60) -> dict:
    return wait_until(lambda: zano.driver.execute_script(BANNER), timeout=timeout, message="the update banner")


@pytest.mark.parametrize("copy, sentence", [
    (build_tree, BY_NEW_ARCHIVE),
    (read_only_install, BY_NEW_ARCHIVE),
    (debian_package, BY_PACKAGE_MANAGER),
], ids=["build tree", "folder the user cannot write", "Debian package under /usr"])
def test_a_copy_that_cannot_replace_itself_is_told_how_and_never_downloads(tmp_path, copy, sentence):
    site = update_server(tmp_path)
    program, locked = copy(tmp_path)
    session = ZanoSession(binary=program, prepare=lambda s: write_settings(
        s.config_dir, server_settings((site.origin, "Serveur de test"))))
    try:
        with locked():
            session.start()
            session.switch_to_label("settings")
            banner = wait_for_banner(session)
            assert banner == {
                "title": "Mise à jour de ZANO Desktop",
                "text": f"Version {OFFERED} disponible (vous utilisez la {RUNNING}).\n"
                        f"Corrections <b>importantes</b>\n{sentence}",
                "buttons": ["Fermer"],
            }

            # A page that goes to the install route all the same, then a check from the local
            # page: its banner comes back once both tasks had their turn, and still nothing
            # asked for the package.
            session.driver.execute_script(f"window.location.href = {INSTALL_ROUTE!r};")
            session.driver.execute_script("document.getElementById('zano-update-banner').remove();")
            assert session.invoke("check_update").ok
            assert wait_for_banner(session)["buttons"] == ["Fermer"]
            assert len(site.seen(ENDPOINT)) >= 2
            assert not site.seen(PACKAGE), [r.path for r in site.requests]
    finally:
        session.stop()
        site.close()
