"""The self-update of the real application, end to end.

The release archive of this build (the application of the end-to-end tests: it trusts the
tests' authority and the tests' update key) is installed for a test user. A local HTTPS
update server of the test offers a newer release, the same application built with a greater
ZANO_APP_VERSION, packed as a release archive and signed with the tests' secret key by the
minisign tool. About eight seconds after start the banner shows in the settings window;
accepting it installs the new version, and the application restarts from the same place as
the new version. A tampered package, or a signed one that holds another release than the
offered one, ends in the failure banner (the refusal in French when it is this program's own),
and the old version keeps running.
"""

from __future__ import annotations

import base64
import hashlib
import io
import json
import os
import platform
import subprocess
import tarfile
import time
from pathlib import Path

import pytest
from selenium.webdriver.common.by import By

from harness import ZanoSession, wait_until
from platform_app import server_settings, write_settings
from zano_site import DISCOVERY_PATH, FIXTURES, HEALTHY, Answer, ZanoSite

ARCH = platform.machine()
OLD = os.environ.get("ZANO_APP_VERSION", "")
NEW = os.environ.get("ZANO_E2E_NEXT_VERSION", "")
OLD_BINARY = Path(os.environ.get("ZANO_TEST_ROOTS_BINARY", "/nonexistent"))
NEW_BINARY = Path(os.environ.get("ZANO_E2E_NEXT_BINARY", "/nonexistent"))
ENDPOINT = "/api/v1/apps/updates/desktop/linux/{arch}/{version}/"
PACKAGE = "/releases/zano-desktop.tar.gz"

pytestmark = pytest.mark.skipif(not (OLD and NEW and OLD_BINARY.exists() and NEW_BINARY.exists()),
                                reason="needs both releases (ctest runs e2e_build_next_release first)")


def release_archive(binary: Path, version: str) -> bytes:
    """The release archive of `binary`: one top folder, the program and its version file."""
    top = f"zano-desktop-{version}-linux-{ARCH}"
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:gz") as archive:
        def add(name: str, data: bytes, mode: int) -> None:
            info = tarfile.TarInfo(f"{top}/{name}")
            info.size, info.mode = len(data), mode
            archive.addfile(info, io.BytesIO(data))
        for folder in ("", "bin", "share", "share/zano-desktop", "share/applications"):
            info = tarfile.TarInfo(f"{top}/{folder}".rstrip("/"))
            info.type, info.mode = tarfile.DIRTYPE, 0o755
            archive.addfile(info)
        add("bin/zano-desktop", binary.read_bytes(), 0o755)
        add("share/zano-desktop/version", f"{version}\n".encode(), 0o644)
        add("share/applications/zano-desktop.desktop",
            b"[Desktop Entry]\nType=Application\nName=ZANO Desktop\nExec=zano-desktop\n", 0o644)
    return out.getvalue()


def minisign_signature(directory: Path, package: bytes) -> str:
    """The Base64 of the .minisig file that minisign writes with the tests' secret key."""
    path = directory / "package.tar.gz"
    path.write_bytes(package)
    subprocess.run(["minisign", "-S", "-s", str(FIXTURES / "test-update.key"), "-m", str(path),
                    "-t", f"zano-desktop {NEW}"], check=True, capture_output=True, stdin=subprocess.DEVNULL,
                   timeout=60)
    return base64.b64encode((directory / "package.tar.gz.minisig").read_bytes()).decode()


def install_for_user(home: Path) -> Path:
    """Unpacks the old release archive as a user would, into ~/.local/opt; its folder."""
    with tarfile.open(fileobj=io.BytesIO(release_archive(OLD_BINARY, OLD)), mode="r:gz") as archive:
        archive.extractall(home / ".local" / "opt")
    folder = home / ".local" / "opt" / f"zano-desktop-{OLD}-linux-{ARCH}"
    assert (folder / "bin" / "zano-desktop").exists()
    return folder


class UpdateServer:
    """The stand-in ZANO server: its discovery document and its update service, which offers
    NEW to OLD and nothing to NEW."""

    def __init__(self, directory: Path, package: bytes, signature: str):
        self.package = package
        self.signature = signature
        self.site = ZanoSite(directory, pages=self.pages)

    def pages(self, site: ZanoSite, path: str) -> Answer:
        if path == DISCOVERY_PATH:
            return Answer(200, "application/json", json.dumps(HEALTHY))
        if path == ENDPOINT.format(arch=ARCH, version=OLD):
            return Answer(200, "application/json", json.dumps({
                "version": NEW, "notes": "Corrections <b>importantes</b>", "pub_date": "2026-12-12T10:00:00Z",
                "platforms": {f"linux-{ARCH}": {"url": site.origin + PACKAGE, "signature": self.signature}}}))
        if path == ENDPOINT.format(arch=ARCH, version=NEW):
            return Answer(204, "application/json", "")
        if path == PACKAGE:
            return Answer(200, "application/gzip", self.package)
        return Answer(404, "text/plain", "not found")


@pytest.fixture
def setup(tmp_path):
    """The update server and a session whose home holds the installed old release."""
    package = release_archive(NEW_BINARY, NEW)
    signature = minisign_signature(tmp_path, package)
    server = UpdateServer(tmp_path, package, signature)

    def prepare(session: ZanoSession) -> None:
        session.app_dir = install_for_user(session.home)
        session.binary = session.app_dir / "bin" / "zano-desktop"
        write_settings(session.config_dir, server_settings((server.site.origin, "Serveur de test")))

    yield server, prepare
    server.site.close()


BANNER = """
    const b = document.getElementById('zano-update-banner');
    if (!b) return null;
    return {title: b.querySelector('strong').textContent, text: b.children[1].textContent,
            buttons: Array.from(b.querySelectorAll('button')).map((e) => e.textContent)};
"""


def wait_for_banner(zano: ZanoSession, title: str, timeout: float = 60, server: UpdateServer | None = None) -> dict:
    try:
        return wait_until(lambda: (lambda b: b if b and b["title"] == title else None)(
            zano.driver.execute_script(BANNER)), timeout=timeout, message=f"the banner {title!r}")
    except TimeoutError as error:
        seen = [r.path for r in server.site.requests] if server else []
        try:
            where = zano.driver.execute_script("return location.href + ' (' + document.readyState + ')'")
        except Exception as unknown:  # the page may be between documents, or the program gone
            where = f"unknown: {unknown}"
        raise AssertionError(f"{error}; the page is {where!r}, "
                             f"the server saw {seen}; the program's output, its end:\n{zano.driver_log()[-3000:]}") from None


def start(prepare) -> tuple[ZanoSession, float]:
    # The binary is the installed one; the session learns it in `prepare`, before the start.
    session = ZanoSession(binary=Path("/nonexistent"), prepare=prepare)
    started = time.monotonic()
    session.start()
    return session, started


def offered_banner(zano: ZanoSession, started: float, server: UpdateServer) -> dict:
    zano.switch_to_label("settings")
    banner = wait_for_banner(zano, "Mise à jour de ZANO Desktop", server=server)
    # Nothing shows before the delayed check, eight seconds after the start.
    assert time.monotonic() - started >= 8
    assert banner["text"] == (f"Version {NEW} disponible (vous utilisez la {OLD}).\n"
                              "Corrections <b>importantes</b>\n"
                              "Vos espaces hors connexion, vos envois en attente et vos réglages sont conservés.")
    assert banner["buttons"] == ["Plus tard", "Mettre à jour"]
    return banner


def accept(zano: ZanoSession) -> None:
    zano.driver.find_element(By.XPATH, "//div[@id='zano-update-banner']//button[text()='Mettre à jour']").click()


def test_accepting_the_banner_installs_the_new_release_and_restarts_as_it(setup):
    server, prepare = setup
    zano, started = start(prepare)
    try:
        offered_banner(zano, started, server)
        pid = zano.app_pid()
        assert pid
        old_inode = os.stat(f"/proc/{pid}/exe").st_ino
        accept(zano)

        # The same process now runs the new program from the same place, and asks for
        # updates as the new version.
        try:
            wait_until(lambda: server.site.seen(ENDPOINT.format(arch=ARCH, version=NEW)), timeout=90,
                       message="the restarted application's update check")
        except TimeoutError as error:
            raise AssertionError(f"{error}; the server saw {[r.path for r in server.site.requests]}") from None
        assert server.site.seen(PACKAGE)
        program = zano.app_dir / "bin" / "zano-desktop"
        assert os.stat(f"/proc/{pid}/exe").st_ino == os.stat(program).st_ino != old_inode
        assert os.readlink(f"/proc/{pid}/exe") == str(program)
        assert hashlib.sha256(program.read_bytes()).digest() == hashlib.sha256(NEW_BINARY.read_bytes()).digest()
        assert (zano.app_dir / "share" / "zano-desktop" / "version").read_text() == f"{NEW}\n"
        assert sorted(p.name for p in zano.app_dir.parent.iterdir()) == [zano.app_dir.name]
        # The restarted application shows its settings window again.
        wait_until(lambda: zano.x_windows(), timeout=30, message="the restarted application's window")
    finally:
        zano.stop()


def refused_and_kept(server, prepare, reason):
    """Accepts the offer of the package `server` serves and checks that it is refused for
    `reason`, the old program still running and answering, and nothing changed on disk."""
    zano, started = start(prepare)
    try:
        offered_banner(zano, started, server)
        pid = zano.app_pid()
        old_inode = os.stat(f"/proc/{pid}/exe").st_ino
        accept(zano)

        banner = wait_for_banner(zano, "ZANO Desktop", server=server)
        assert banner["text"] == f"La mise à jour n'a pas pu être installée : {reason}\nL'application actuelle reste en place."
        assert banner["buttons"] == ["Fermer"]
        assert server.site.seen(PACKAGE)
        assert zano.app_pid() == pid
        assert os.stat(f"/proc/{pid}/exe").st_ino == old_inode == os.stat(zano.app_dir / "bin" / "zano-desktop").st_ino
        assert (zano.app_dir / "share" / "zano-desktop" / "version").read_text() == f"{OLD}\n"
        assert sorted(p.name for p in zano.app_dir.parent.iterdir()) == [zano.app_dir.name]
        assert zano.invoke("desktop_state").ok
        assert not server.site.seen(ENDPOINT.format(arch=ARCH, version=NEW))
    finally:
        zano.stop()


def test_a_tampered_package_shows_the_failure_and_the_old_version_keeps_running(setup):
    server, prepare = setup
    tampered = bytearray(server.package)
    tampered[len(tampered) // 2] ^= 0x01
    server.package = bytes(tampered)
    refused_and_kept(server, prepare, "The update package does not match its signature")


def test_an_old_signed_package_offered_as_the_new_version_is_refused_in_french(setup, tmp_path):
    server, prepare = setup
    # Validly signed, but the release it holds is the running one: installing it would be a
    # downgrade dressed as an update.
    signed = tmp_path / "old-release"
    signed.mkdir()
    server.package = release_archive(OLD_BINARY, OLD)
    server.signature = minisign_signature(signed, server.package)
    refused_and_kept(server, prepare, f"Le paquet de mise à jour est la version {OLD}, pas la version proposée {NEW}")
