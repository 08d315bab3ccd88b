"""File systems of other kinds than the test machine's own, made in an image file and mounted
through FUSE, for what users keep their files on beside their Linux system: NTFS through ntfs-3g
(every file the mount's owner's, mode 0777), FAT through fusefat (no hard links, no rename that
never replaces) and exFAT through exfat-fuse (the same, and names without case)."""

from __future__ import annotations

import contextlib
import os
import shutil
import subprocess
from pathlib import Path
from typing import Iterator

import pytest

# The tools that make file systems are in the system's folders, on no user's path.
TOOL_PATH = os.pathsep.join([os.environ.get("PATH", ""), "/usr/sbin", "/sbin"])
KINDS = {
    "ntfs": (["mkntfs", "-F", "-Q", "-q"], ["ntfs-3g"]),
    "fat": (["mkfs.vfat"], ["fusefat", "-o", "rw+"]),
    "exfat": (["mkfs.exfat"], ["mount.exfat-fuse"]),
}
# exfat-fuse run by root mounts a block device only: the image's loop device.
FROM_A_DEVICE = {"exfat"}


def run(command: list[str]) -> subprocess.CompletedProcess:
    # Each tool ends on its own within seconds; the bound is for one that hangs on a FUSE mount.
    return subprocess.run(command, capture_output=True, text=True, timeout=30, env={**os.environ, "PATH": TOOL_PATH})


@contextlib.contextmanager
def mounted_image(kind: str, folder: Path, mount_point: Path) -> Iterator[Path]:
    """An empty file system of `kind` in `folder`, mounted on `mount_point` until the end of the
    block; the test is skipped, with the reason, on a machine that cannot mount it."""
    make, mount = KINDS[kind]
    if not os.access("/dev/fuse", os.R_OK | os.W_OK):
        pytest.skip("/dev/fuse cannot be used here")
    for tool in (make[0], mount[0]):
        if not shutil.which(tool, path=TOOL_PATH):
            pytest.skip(f"{tool} is not installed")
    if kind in FROM_A_DEVICE and os.geteuid() != 0:
        pytest.skip(f"{kind} is mounted here from a loop device, which only root can set up")
    image = folder / f"{kind}.img"
    with open(image, "wb") as file:
        file.truncate(32 * 1024 * 1024)
    mount_point.mkdir(parents=True, exist_ok=True)
    made = run([*make, str(image)])
    assert made.returncode == 0, made.stderr
    source = str(image)
    if kind in FROM_A_DEVICE:
        device = run(["losetup", "--find", "--show", str(image)])
        if device.returncode != 0 or not device.stdout.strip():
            pytest.skip(f"no loop device for the {kind} image: {device.stderr.strip()}")
        source = device.stdout.strip()
    mounted = run([*mount, source, str(mount_point)])
    if kind in FROM_A_DEVICE:
        # Takes effect once the mount lets the device go: nothing of it outlives the mount.
        run(["losetup", "--detach", source])
    if mounted.returncode != 0 or not os.path.ismount(mount_point):
        pytest.skip(f"{kind} cannot be mounted here: {mounted.stderr.strip()}")
    try:
        yield mount_point
    finally:
        # A file still open there keeps a plain unmount waiting: the lazy one never does.
        if run(["fusermount", "-u", str(mount_point)]).returncode != 0:
            run(["umount", "-l", str(mount_point)])
