"""`cmake --install` into a temporary prefix: the application directory it lays out, what the
desktop's validators say of it, and the installed program's window under X."""

from __future__ import annotations

import os
import subprocess
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest
from PIL import Image

from support import (APP_VERSION, BUILD_DIR, ICON_SIZES, SOURCE_DIR, desktop_entry, exec_argv, expected_layout,
                     isolated_environment, layout, needs_display, net_wm_icons, png_as_argb, running, short_temp_dir,
                     visible_window, wm_class)


@pytest.fixture(scope="module")
def prefix(tmp_path_factory) -> Path:
    # A prefix with a space: nothing in the layout may assume a plain path.
    root = tmp_path_factory.mktemp("install") / "zano prefix"
    subprocess.run(["cmake", "--install", str(BUILD_DIR), "--prefix", str(root)],
                   check=True, capture_output=True, timeout=300)
    return root


def test_the_install_lays_out_one_application_directory(prefix):
    assert layout(prefix) == expected_layout()
    binary = prefix / "bin/zano-desktop"
    assert os.access(binary, os.X_OK)
    assert (prefix / "share/zano-desktop/version").read_text() == APP_VERSION + "\n"
    for path in prefix.rglob("*"):
        mode = path.stat().st_mode & 0o777
        want = 0o755 if path.is_dir() or path == binary else 0o644
        assert mode == want, f"{path.relative_to(prefix)} has mode {oct(mode)}"


@pytest.fixture(scope="module")
def constant_data(prefix, tmp_path_factory) -> bytes:
    """The installed program's constant data (its .rodata section), where its texts are."""
    rodata = tmp_path_factory.mktemp("rodata") / "rodata"
    subprocess.run(["objcopy", "--only-section=.rodata", "-O", "binary", str(prefix / "bin/zano-desktop"), str(rodata)],
                   check=True, capture_output=True)
    data = rodata.read_bytes()
    assert len(data) > 100_000, "the program's constant data was not read"
    return data


def test_the_installed_program_names_no_folder_of_the_build_machine(constant_data):
    # A folder of the build tree named by an installed program may not exist where it runs, and
    # any user can make it there (a folder of modules that WebKit loads, say). The compiler may
    # keep a long text in pieces, so the first 16 bytes of each folder are looked for as well.
    data = constant_data
    for folder in {BUILD_DIR.resolve(), SOURCE_DIR.resolve()}:
        for text in {str(folder), str(folder)[:16]}:
            at = data.find(text.encode())
            assert at < 0, f"the installed program holds {data[at:at + 80]!r}"


def test_the_installed_program_has_no_measurement_switch(constant_data):
    # The page-load report belongs to the programs that measure (their own main passes the
    # backend an observer): the product neither reads the switch nor holds the report's lines.
    data = constant_data
    for text in (b"ZANO_REPORT_PAGE_LOAD", b"page loaded in window", b"runs in web process"):
        at = data.find(text)
        assert at < 0, f"the installed program holds {data[max(0, at - 20):at + 60]!r}"


def test_every_icon_size_is_drawn_at_its_size(prefix):
    hicolor = prefix / "share/icons/hicolor"
    for size in ICON_SIZES:
        with Image.open(hicolor / f"{size}x{size}/apps/zano-desktop.png") as image:
            assert image.size == (size, size)
            assert image.mode == "RGBA"
            # Rounded, nearly transparent corners around an opaque body: an icon, not an empty
            # or a square image (a 16 px corner keeps a trace of anti-aliasing).
            assert image.getpixel((0, 0))[3] < 16
            assert image.getpixel((size // 2, size // 2))[3] == 255
    svg = ET.parse(hicolor / "scalable/apps/zano-desktop.svg").getroot()
    assert svg.tag == "{http://www.w3.org/2000/svg}svg"


def test_the_desktop_entry_and_metainfo_pass_their_validators(prefix):
    entry_path = prefix / "share/applications/zano-desktop.desktop"
    result = subprocess.run(["desktop-file-validate", str(entry_path)], capture_output=True, text=True)
    assert result.returncode == 0 and "error" not in result.stdout, result.stdout + result.stderr

    metainfo = prefix / "share/metainfo/org.zoni.desktop.metainfo.xml"
    result = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic", str(metainfo)],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    component = ET.parse(metainfo).getroot()
    assert [r.get("version") for r in component.iter("release")] == [APP_VERSION]
    assert component.find("launchable").text == entry_path.name

    # What the entry names is there: its command in bin/, its icon in the theme.
    entry = desktop_entry(entry_path)
    assert (prefix / "bin" / exec_argv(entry["Exec"])[0]).is_file()
    assert (prefix / "share/icons/hicolor/scalable/apps" / f"{entry['Icon']}.svg").is_file()


@needs_display
def test_the_installed_program_shows_its_window_with_the_icon_and_the_entry_s_class(prefix):
    entry = desktop_entry(prefix / "share/applications/zano-desktop.desktop")
    with short_temp_dir() as root, running([str(prefix / "bin/zano-desktop")], isolated_environment(root)) as app:
        window = visible_window(app)
        assert wm_class(window) == (entry["StartupWMClass"], entry["StartupWMClass"])
        icons = net_wm_icons(window)
        assert (32, 32) in icons, f"_NET_WM_ICON holds {sorted(icons)}"
        # The window icon is the installed theme's 32 x 32 image, pixel for pixel.
        assert icons[(32, 32)] == png_as_argb(prefix / "share/icons/hicolor/32x32/apps/zano-desktop.png")
