"""The two artefacts that cpack makes from the install: the release archive (the self-update
package, one top folder that runs) and the Debian package (under /usr, its dependencies
computed, lintian without errors); both carry a program built with Debian's hardening."""

from __future__ import annotations

import io
import os
import re
import subprocess
import tarfile
from pathlib import Path

import pytest

from support import (APP_VERSION, ARCHIVE_STEM, PACKAGES_DIR, expected_layout, isolated_environment, layout,
                     needs_display, running, short_temp_dir, visible_window, wm_class)


def artefact(pattern: str) -> Path:
    found = sorted(PACKAGES_DIR.glob(pattern))
    assert len(found) == 1, f"{pattern} in {PACKAGES_DIR}: {[p.name for p in found]}"
    return found[0]


@pytest.fixture(scope="module")
def archive() -> Path:
    return artefact(f"{ARCHIVE_STEM}.tar.gz")


@pytest.fixture(scope="module")
def deb() -> Path:
    return artefact("zano-desktop_*.deb")


def test_the_archive_holds_one_application_directory(archive, tmp_path):
    with tarfile.open(archive) as tar:
        names = tar.getnames()
        assert {name.split("/", 1)[0] for name in names} == {ARCHIVE_STEM}
        assert all(not (m.issym() or m.islnk()) or not m.linkname.startswith("/") for m in tar.getmembers())
        tar.extractall(tmp_path)
    top = tmp_path / ARCHIVE_STEM
    assert layout(top) == expected_layout()
    assert os.access(top / "bin/zano-desktop", os.X_OK)
    assert (top / "share/zano-desktop/version").read_text() == APP_VERSION + "\n"


@needs_display
def test_the_unpacked_archive_runs(archive):
    with short_temp_dir() as root:
        with tarfile.open(archive) as tar:
            tar.extractall(root / "unpacked")
        binary = root / "unpacked" / ARCHIVE_STEM / "bin/zano-desktop"
        with running([str(binary)], isolated_environment(root)) as app:
            assert wm_class(visible_window(app)) == ("zano-desktop", "zano-desktop")


def dpkg_field(deb: Path, name: str) -> str:
    return subprocess.run(["dpkg-deb", "--field", str(deb), name], capture_output=True, text=True,
                          check=True).stdout.strip()


def test_the_debian_package_installs_the_layout_under_usr(deb):
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True, check=True).stdout.strip()
    debian_version = APP_VERSION.replace("-", "~")
    assert deb.name == f"zano-desktop_{debian_version}_{arch}.deb"
    assert dpkg_field(deb, "Package") == "zano-desktop"
    assert dpkg_field(deb, "Version") == debian_version
    assert dpkg_field(deb, "Architecture") == arch

    # Run-time dependencies come from the libraries the program links (shlibdeps).
    depends = [d.split()[0] for d in dpkg_field(deb, "Depends").split(",")]
    for package in ("libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libcurl4"):
        assert package in depends, f"{package} missing from Depends: {depends}"
    assert [r.split()[0] for r in dpkg_field(deb, "Recommends").split(",")] == ["fonts-noto-color-emoji"]

    listing = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(deb)], capture_output=True, check=True).stdout
    with tarfile.open(fileobj=io.BytesIO(listing)) as tar:
        files = {m.name.removeprefix("./") for m in tar.getmembers() if m.isfile()}
        owners = {(m.uid, m.gid) for m in tar.getmembers()}
    assert files == {f"usr/{path}" for path in expected_layout()}
    assert owners == {(0, 0)}


def test_lintian_finds_no_error(deb):
    result = subprocess.run(["lintian", "--no-tag-display-limit", str(deb)], capture_output=True, text=True,
                            timeout=300)
    errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
    # lintian ends with 1 on an error tag and 2 when it could not check the package at all.
    assert result.returncode == 0 and not errors, result.stdout + result.stderr


def test_lintian_finds_the_program_hardened(deb):
    # The hardening tags are informational: lintian shows them only when asked to.
    result = subprocess.run(["lintian", "--display-info", "--no-tag-display-limit", str(deb)], capture_output=True,
                            text=True, timeout=300)
    assert result.returncode in (0, 1), result.stdout + result.stderr
    hardening = [line for line in result.stdout.splitlines() if re.search(r"\bhardening-", line)]
    assert not hardening, result.stdout


def program_of(artefact: Path, destination: Path) -> Path:
    """The program that the archive or the package carries, written to `destination`."""
    if artefact.suffix == ".deb":
        fsys = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(artefact)], capture_output=True, check=True).stdout
        tar, member = tarfile.open(fileobj=io.BytesIO(fsys)), "./usr/bin/zano-desktop"
    else:
        tar, member = tarfile.open(artefact), f"{ARCHIVE_STEM}/bin/zano-desktop"
    with tar:
        destination.write_bytes(tar.extractfile(member).read())
    return destination


# What each hardening flag leaves in the program, as readelf shows it (the shipped program is
# stripped: only its dynamic section, program headers and dynamic symbols are left to read).
HARDENING_MARKS = [
    # -Wl,-z,now: every relocation is resolved at start, so RELRO covers the whole GOT.
    ("immediate binding", ["--dynamic"], r"\(FLAGS\)\s+BIND_NOW|\(FLAGS_1\)\s+Flags:.*\bNOW\b"),
    # -Wl,-z,relro: the segment made read-only once the relocations are done.
    ("RELRO", ["--program-headers"], r"\bGNU_RELRO\b"),
    # -fPIE -pie: the program loads at a random address.
    ("position-independent executable", ["--dynamic"], r"\(FLAGS_1\)\s+Flags:.*\bPIE\b"),
    # -fstack-protector-strong: functions with arrays on the stack check their canary.
    ("stack protector", ["--dyn-syms"], r"\b__stack_chk_fail\b"),
    # -D_FORTIFY_SOURCE=2: copies into buffers of known size go through glibc's checked variants.
    ("fortified functions", ["--dyn-syms"], r"\b__\w+_chk\b"),
]


@pytest.mark.parametrize("kind", ["archive", "deb"])
@pytest.mark.parametrize("mark, options, pattern", HARDENING_MARKS, ids=[m[0] for m in HARDENING_MARKS])
def test_the_shipped_program_carries_debian_hardening(request, tmp_path, kind, mark, options, pattern):
    program = program_of(request.getfixturevalue(kind), tmp_path / "zano-desktop")
    shown = subprocess.run(["readelf", "--wide", *options, str(program)], capture_output=True, text=True, check=True)
    assert re.search(pattern, shown.stdout), f"no {mark} in the program of the {kind}:\n{shown.stdout[-3000:]}"
