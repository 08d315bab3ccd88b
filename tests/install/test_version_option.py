"""ZANO_APP_VERSION: a release build sets the version without touching the code, and it reaches
everything that carries it; a text that is no semantic version stops the configuration."""

from __future__ import annotations

import json
import re
import subprocess
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

from support import ARCHIVE_ARCH, SOURCE_DIR


def configure(build: Path, version: str) -> subprocess.CompletedProcess:
    return subprocess.run(["cmake", "-S", str(SOURCE_DIR), "-B", str(build), "-G", "Ninja",
                           "-DZANO_BUILD_TESTS=OFF", f"-DZANO_APP_VERSION={version}"],
                          capture_output=True, text=True, timeout=300)


def test_a_pre_release_version_reaches_the_program_and_the_artefacts(tmp_path):
    version = "0.5.0-rc.1"
    result = configure(tmp_path, version)
    assert result.returncode == 0, result.stderr

    assert (tmp_path / "packaging/version").read_text() == version + "\n"
    metainfo = ET.parse(tmp_path / "packaging/org.zoni.desktop.metainfo.xml").getroot()
    assert [r.get("version") for r in metainfo.iter("release")] == [version]

    cpack = (tmp_path / "CPackConfig.cmake").read_text()
    assert f'set(CPACK_PACKAGE_FILE_NAME "zano-desktop-{version}-linux-{ARCHIVE_ARCH}")' in cpack
    # Debian orders "~" before the release, as semantic versions order a pre-release.
    assert 'set(CPACK_DEBIAN_PACKAGE_VERSION "0.5.0~rc.1")' in cpack
    assert subprocess.run(["dpkg", "--compare-versions", "0.5.0~rc.1", "lt", "0.5.0"]).returncode == 0

    # The configuration's version is compiled in from the option.
    commands = json.loads((tmp_path / "compile_commands.json").read_text())
    config = [c["command"] for c in commands if c["file"].endswith("src/config/config.cpp")]
    assert config and all(f'-DZANO_APP_VERSION=\\"{version}\\"' in c for c in config)


@pytest.mark.parametrize("version", ["v0.5.0", "0.5", '0.5.0"x'])
def test_a_version_that_is_no_semantic_version_stops_the_configuration(tmp_path, version):
    result = configure(tmp_path, version)
    assert result.returncode != 0
    assert re.search(r"ZANO_APP_VERSION .* is no semantic version", result.stderr), result.stderr
