"""Shared helpers of the install tests: the build's facts, an isolated home for the
application, and what an X server tells about its windows."""

from __future__ import annotations

import contextlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Iterator, Optional

import pytest

# The waiting, the isolated environment and the ending of processes are the end-to-end tests' own.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
from harness import end_process, isolated_environment, wait_until  # noqa: E402

SOURCE_DIR = Path(os.environ.get("ZANO_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BUILD_DIR = Path(os.environ.get("ZANO_BUILD_DIR", SOURCE_DIR / "build-test"))
PACKAGES_DIR = Path(os.environ.get("ZANO_PACKAGES_DIR", BUILD_DIR / "packages"))
APP_VERSION = os.environ.get("ZANO_APP_VERSION", "0.4.2")
ARCHIVE_ARCH = os.environ.get("ZANO_ARCHIVE_ARCH", os.uname().machine)
ICON_SIZES = [int(s) for s in os.environ.get("ZANO_ICON_SIZES", "16,22,24,32,48,64,128,256,512").split(",")]
ARCHIVE_STEM = f"zano-desktop-{APP_VERSION}-linux-{ARCHIVE_ARCH}"

needs_display = pytest.mark.skipif(not os.environ.get("DISPLAY"),
                                   reason="needs an X display: run under Xvfb (DISPLAY is not set)")


def layout(root: Path) -> set[str]:
    """Every file and symbolic link under root, as paths relative to it."""
    return {str(p.relative_to(root)) for p in root.rglob("*") if p.is_file() or p.is_symlink()}


def expected_layout() -> set[str]:
    """The application directory that `cmake --install` and the archive lay out."""
    files = {
        "bin/zano-desktop",
        "share/applications/zano-desktop.desktop",
        "share/icons/hicolor/scalable/apps/zano-desktop.svg",
        "share/metainfo/org.zoni.desktop.metainfo.xml",
        "share/zano-desktop/version",
        "share/doc/zano-desktop/copyright",
        "share/doc/zano-desktop/changelog.gz",
    }
    files |= {f"share/icons/hicolor/{n}x{n}/apps/zano-desktop.png" for n in ICON_SIZES}
    return files


def desktop_entry(path: Path) -> dict[str, str]:
    """The keys of the [Desktop Entry] group (values as written, escapes left alone)."""
    entry: dict[str, str] = {}
    group = None
    for line in path.read_text(encoding="utf-8").splitlines():
        if line.startswith("["):
            group = line.strip("[]")
        elif group == "Desktop Entry" and "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            entry[key] = value
    return entry


def exec_argv(value: str) -> list[str]:
    """The command line of an Exec value, read as the desktop entry format says: first the
    string escapes of the file, then the Exec rules (blank-separated arguments, an argument in
    double quotes may hold blanks and escape '"', '`', '$' and '\\' with a backslash, "%%" is
    a literal "%"). Field codes other than "%%" are not expected here and fail the parse."""
    text = re.sub(r"\\(.)", lambda m: {"s": " ", "n": "\n", "t": "\t", "r": "\r"}.get(m.group(1), m.group(1)), value)
    argv: list[str] = []
    current: list[str] | None = None
    i = 0
    while i < len(text):
        c = text[i]
        if c == " ":
            if current is not None:
                argv.append("".join(current))
                current = None
        elif c == '"':
            current = current if current is not None else []
            i += 1
            while text[i] != '"':
                if text[i] == "\\":
                    assert text[i + 1] in '"`$\\', f"bad escape in Exec {value!r}"
                    i += 1
                elif text[i] == "%":
                    assert text[i + 1] == "%", f"field code in Exec {value!r}"
                    i += 1
                current.append(text[i])
                i += 1
        elif c == "%":
            assert text[i + 1] == "%", f"field code in Exec {value!r}"
            current = (current or []) + ["%"]
            i += 1
        else:
            current = (current or []) + [c]
        i += 1
    if current is not None:
        argv.append("".join(current))
    return argv


@contextlib.contextmanager
def short_temp_dir() -> Iterator[Path]:
    """A temporary folder with a short path: the application's single-instance socket lives
    under XDG_RUNTIME_DIR, and a socket path has at most 107 bytes."""
    root = Path(tempfile.mkdtemp(prefix="zano-"))
    try:
        yield root
    finally:
        shutil.rmtree(root, ignore_errors=True)


@contextlib.contextmanager
def running(argv: list[str], env: dict[str, str]) -> Iterator[subprocess.Popen]:
    """Starts a program and ends it (and only it) when the block ends."""
    process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        yield process
    finally:
        if process.poll() is None:
            end_process(process)
        if process.stderr:
            process.stderr.close()


def visible_window(process: subprocess.Popen, timeout: float = 30.0) -> str:
    """The id of a mapped X window of the process (found through its _NET_WM_PID)."""
    def find() -> Optional[str]:
        if process.poll() is not None:
            raise AssertionError(f"the application ended with status {process.returncode}: "
                                 f"{process.stderr.read().decode(errors='replace') if process.stderr else ''}")
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(process.pid)],
                               capture_output=True, text=True)
        ids = found.stdout.split()
        return ids[0] if ids else None
    return wait_until(find, timeout, message="the application's window", retry_errors=False)


def wm_class(window: str) -> tuple[str, ...]:
    """WM_CLASS of a window: (instance, class)."""
    out = subprocess.run(["xprop", "-id", window, "WM_CLASS"], capture_output=True, text=True, check=True).stdout
    return tuple(re.findall(r'"([^"]*)"', out))


def net_wm_icons(window: str) -> dict[tuple[int, int], list[int]]:
    """The images of _NET_WM_ICON by (width, height), each as its ARGB cardinals."""
    out = subprocess.run(["xprop", "-id", window, "-notype", "-f", "_NET_WM_ICON", "32c", "=$0+", "_NET_WM_ICON"],
                         capture_output=True, text=True, check=True).stdout
    if "=" not in out:
        return {}
    values = [int(v) for v in out.split("=", 1)[1].replace(",", " ").split()]
    icons = {}
    while len(values) >= 2:
        width, height = values[0], values[1]
        icons[(width, height)] = values[2:2 + width * height]
        values = values[2 + width * height:]
    return icons


def png_as_argb(path: Path) -> list[int]:
    """A PNG's pixels as _NET_WM_ICON carries them: one 0xAARRGGBB cardinal per pixel."""
    from PIL import Image
    with Image.open(path) as image:
        data = image.convert("RGBA").tobytes()
    return [(data[i + 3] << 24) | (data[i] << 16) | (data[i + 1] << 8) | data[i + 2] for i in range(0, len(data), 4)]
