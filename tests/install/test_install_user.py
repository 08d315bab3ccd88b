"""scripts/install-user.sh: a release archive installed for one user in a temporary home, run
from its desktop entry, installed again over itself, then removed; the home is left as it was
but for what the program kept (the settings, the data and cache of the user's sessions), which
is never touched and which the uninstall names."""

from __future__ import annotations

import hashlib
import os
import shutil
import subprocess
import tarfile
from pathlib import Path
from typing import Callable

import pytest

from support import (ARCHIVE_STEM, PACKAGES_DIR, SOURCE_DIR, desktop_entry, exec_argv, expected_layout,
                     isolated_environment, layout, needs_display, running, short_temp_dir, visible_window, wm_class)

SCRIPT = SOURCE_DIR / "scripts/install-user.sh"
ARCHIVE = PACKAGES_DIR / f"{ARCHIVE_STEM}.tar.gz"
SETTINGS = ".config/org.zoni.desktop/desktop-settings.json"
SETTINGS_TEXT = '{\n  "version": 1,\n  "active": "",\n  "auto_open": false,\n  "servers": []\n}\n'
# What the program keeps for the user (settings, the web views' storage and cache): the uninstall
# leaves each and names those that exist.
KEPT = (".config/org.zoni.desktop", ".local/share/zano-desktop", ".cache/zano-desktop")
# Caches that the script refreshes: their bytes change, their presence must not.
CACHES = {".local/share/applications/mimeinfo.cache", ".local/share/icons/hicolor/icon-theme.cache"}


def snapshot(home: Path) -> dict[str, str]:
    """Every entry under home: folders, links with their targets, files with their digests."""
    seen = {}
    for path in sorted(home.rglob("*")):
        key = str(path.relative_to(home))
        if path.is_symlink():
            seen[key] = "-> " + os.readlink(path)
        elif path.is_dir():
            seen[key] = "folder"
        elif key in CACHES:
            seen[key] = "cache"
        else:
            seen[key] = hashlib.sha256(path.read_bytes()).hexdigest()
    return seen


def run_script(home: Path, *args: str, cwd: Path | None = None,
               xdg: dict[str, str] | None = None) -> subprocess.CompletedProcess:
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
    env["HOME"] = str(home)
    env.update(xdg or {})
    return subprocess.run([str(SCRIPT), *args], env=env, cwd=cwd or home, capture_output=True, text=True, timeout=120)


def settings_only(home: Path) -> None:
    (home / SETTINGS).parent.mkdir(parents=True)
    (home / SETTINGS).write_text(SETTINGS_TEXT)


def lived_in(home: Path) -> None:
    """Settings and the data of earlier sessions, plus what other programs keep where the
    install writes: an empty ~/.local/bin, another program's entry, link and icon, and the
    caches of both folders."""
    settings_only(home)
    (home / ".local/share/zano-desktop/storage").mkdir(parents=True)
    (home / ".local/share/zano-desktop/storage/salt").write_bytes(b"pages")
    (home / ".local/share/zano-desktop/hsts-storage.sqlite").write_bytes(b"hsts")
    (home / ".cache/zano-desktop/WebKitCache").mkdir(parents=True)
    (home / ".local/bin").mkdir(parents=True)
    (home / ".local/bin/other").symlink_to("/usr/bin/true")
    apps = home / ".local/share/applications"
    apps.mkdir(parents=True)
    (apps / "other.desktop").write_text("[Desktop Entry]\nType=Application\nName=Other\nExec=true\n"
                                        "MimeType=text/x-other;\n")
    icons = home / ".local/share/icons/hicolor"
    (icons / "48x48/apps").mkdir(parents=True)
    shutil.copy(SOURCE_DIR / "webui/assets/zano-mark.png", icons / "48x48/apps/other.png")
    subprocess.run(["update-desktop-database", "-q", str(apps)], check=True)
    subprocess.run(["gtk-update-icon-cache", "-q", "-f", "-t", str(icons)], check=True)


HOMES = [
    # (home folder name, what is there before the install)
    pytest.param("home", settings_only, id="settings-only"),
    pytest.param("home", lived_in, id="lived-in"),
    # The program's path lands in the entry's Exec line: quotes, $ and spaces must survive it.
    pytest.param('my "home" $HOME `x` 100%', settings_only, id="awkward-path"),
]


def installed_program(home: Path) -> Path:
    return home / ".local/opt/zano-desktop/bin/zano-desktop"


def check_installed(home: Path) -> None:
    app_dir = home / ".local/opt/zano-desktop"
    assert layout(app_dir) == expected_layout()
    assert (home / ".local/bin/zano-desktop").resolve() == installed_program(home).resolve()

    entry_path = home / ".local/share/applications/zano-desktop.desktop"
    validated = subprocess.run(["desktop-file-validate", str(entry_path)], capture_output=True, text=True)
    assert validated.returncode == 0 and "error" not in validated.stdout, validated.stdout
    entry = desktop_entry(entry_path)
    assert exec_argv(entry["Exec"]) == [str(installed_program(home))]
    icons = home / ".local/share/icons/hicolor"
    for path in expected_layout():
        if path.startswith("share/icons/hicolor/"):
            installed = icons / path.removeprefix("share/icons/hicolor/")
            assert installed.read_bytes() == (app_dir / path).read_bytes()
    cache = icons / "icon-theme.cache"
    if cache.exists():
        assert entry["Icon"].encode() in cache.read_bytes(), "the icon cache was not refreshed"


@pytest.mark.parametrize("name, prepare", HOMES)
def test_install_then_uninstall_leaves_only_what_the_program_kept(tmp_path, name, prepare):
    home = tmp_path / name
    home.mkdir()
    prepare(home)
    before = snapshot(home)

    installed = run_script(home, str(ARCHIVE))
    assert installed.returncode == 0, installed.stderr
    check_installed(home)

    # Installed again (here from the one archive of the current folder) over a changed copy:
    # the archive's directory replaces it whole.
    (home / ".local/opt/zano-desktop/share/stray").write_text("left by an earlier version")
    again = run_script(home, cwd=PACKAGES_DIR)
    assert again.returncode == 0, again.stderr
    check_installed(home)

    removed = run_script(home, "--uninstall")
    assert removed.returncode == 0, removed.stderr
    assert snapshot(home) == before
    assert (home / SETTINGS).read_text() == SETTINGS_TEXT
    for folder in KEPT:
        assert (str(home / folder) in removed.stdout) == (home / folder).exists(), (folder, removed.stdout)
    cache = home / ".local/share/icons/hicolor/icon-theme.cache"
    if cache.exists():
        assert b"zano-desktop" not in cache.read_bytes(), "the icon cache still names the removed icon"

    # Nothing installed: the uninstall has nothing to do and says so without failing.
    assert run_script(home, "--uninstall").returncode == 0
    assert snapshot(home) == before


@needs_display
def test_the_desktop_entry_starts_the_installed_program(tmp_path):
    home = tmp_path / 'my "home" $HOME `x` 100%'
    home.mkdir()
    assert run_script(home, str(ARCHIVE)).returncode == 0
    argv = exec_argv(desktop_entry(home / ".local/share/applications/zano-desktop.desktop")["Exec"])
    with short_temp_dir() as root, running(argv, isolated_environment(root)) as app:
        assert wm_class(visible_window(app)) == ("zano-desktop", "zano-desktop")


def two_top_folders(path: Path, work: Path) -> None:
    with tarfile.open(ARCHIVE) as tar:
        tar.extractall(work)
    (work / "second").mkdir()
    with tarfile.open(path, "w:gz") as tar:
        tar.add(work / ARCHIVE_STEM, ARCHIVE_STEM)
        tar.add(work / "second", "second")


def without_version(path: Path, work: Path) -> None:
    with tarfile.open(ARCHIVE) as tar:
        tar.extractall(work)
    (work / ARCHIVE_STEM / "share/zano-desktop/version").unlink()
    with tarfile.open(path, "w:gz") as tar:
        tar.add(work / ARCHIVE_STEM, ARCHIVE_STEM)


def not_an_archive(path: Path, work: Path) -> None:
    path.write_text("not a tar file")


def rebuilt(change: Callable[[Path, Path], None]) -> Callable[[Path, Path], None]:
    """The release archive with its folder changed by `change(top, outside)` first; `outside`
    is a folder beside the work folder, out of the archive and of the home."""
    def make(path: Path, work: Path) -> None:
        with tarfile.open(ARCHIVE) as tar:
            tar.extractall(work)
        outside = work.parent / "outside"
        outside.mkdir()
        change(work / ARCHIVE_STEM, outside)
        with tarfile.open(path, "w:gz") as tar:
            tar.add(work / ARCHIVE_STEM, ARCHIVE_STEM)
    return make


def replaced_by_link(relative: str, target: Callable[[Path], str]) -> Callable[[Path, Path], None]:
    def change(top: Path, outside: Path) -> None:
        path = top / relative
        shutil.rmtree(path) if path.is_dir() else path.unlink()
        path.symlink_to(target(outside))
    return change


def private_file(outside: Path) -> str:
    secret = outside / "secret"
    secret.write_text("[Desktop Entry]\nName=SECRET-OF-ANOTHER-FILE\n")
    secret.chmod(0o600)
    return str(secret)


def icon_folder(outside: Path) -> str:
    (outside / "hicolor/48x48/apps").mkdir(parents=True)
    (outside / "hicolor/48x48/apps/zano-desktop.png").write_text("an icon from elsewhere")
    return str(outside)


def climbing_link(top: Path, outside: Path) -> None:
    # Three folders deep, four steps up: out of the archive's folder.
    (top / "share/doc/zano-desktop/notes").symlink_to("../../../../outside")


def a_pipe(top: Path, outside: Path) -> None:
    os.mkfifo(top / "share/zano-desktop/pipe")


def entry_written(text: str) -> Callable[[Path, Path], None]:
    """A change of the archive that gives it the desktop entry `text`."""
    def change(top: Path, outside: Path) -> None:
        (top / "share/applications/zano-desktop.desktop").write_bytes(text.encode())
    return change


REFUSED: list[tuple[str, Callable[[Path, Path], None] | None]] = [
    ("two-top-folders", two_top_folders),
    ("no-version-file", without_version),
    ("not-an-archive", not_an_archive),
    ("missing-file", None),
    # The self-update refuses each of these too.
    ("entry-linked-to-a-private-file",
     rebuilt(replaced_by_link("share/applications/zano-desktop.desktop", private_file))),
    ("entry-linked-inside-the-archive",
     rebuilt(replaced_by_link("share/applications/zano-desktop.desktop", lambda _: "../doc/zano-desktop/copyright"))),
    ("icons-linked-elsewhere", rebuilt(replaced_by_link("share/icons", icon_folder))),
    ("program-linked-to-a-shell", rebuilt(replaced_by_link("bin/zano-desktop", lambda _: "/bin/sh"))),
    ("a-link-that-climbs-out", rebuilt(climbing_link)),
    ("a-pipe", rebuilt(a_pipe)),
    # Nowhere to put the program and the script's mark: the desktop would not read it as an
    # application, and the uninstall would not know it.
    ("entry-without-its-main-group", rebuilt(entry_written("[Desktop Action pwn]\nName=Pwn\nExec=true\n"))),
]


@pytest.mark.parametrize("name, make", REFUSED, ids=[r[0] for r in REFUSED])
def test_a_bad_archive_is_refused_and_nothing_is_left(tmp_path, name, make):
    home = tmp_path / "home"
    home.mkdir()
    settings_only(home)
    before = snapshot(home)
    archive = tmp_path / f"{name}.tar.gz"
    if make:
        (tmp_path / "work").mkdir()
        make(archive, tmp_path / "work")
    result = run_script(home, str(archive))
    assert result.returncode != 0
    assert "install-user.sh :" in result.stderr and "archive" in result.stderr, result.stderr
    assert snapshot(home) == before


def test_a_file_of_the_user_in_place_of_the_link_is_kept(tmp_path):
    home = tmp_path / "home"
    (home / ".local/bin").mkdir(parents=True)
    (home / ".local/bin/zano-desktop").write_text("#!/bin/sh\necho mine\n")
    before = snapshot(home)
    result = run_script(home, str(ARCHIVE))
    assert result.returncode != 0
    assert "n’est pas un lien" in result.stderr
    assert snapshot(home) == before


def test_a_link_that_stays_inside_the_archive_is_accepted(tmp_path):
    # As in the self-update: links are refused for where they lead, not for being links.
    home = tmp_path / "home"
    home.mkdir()
    archive = tmp_path / "inside.tar.gz"
    (tmp_path / "work").mkdir()
    rebuilt(lambda top, _: (top / "share/doc/zano-desktop/notes").symlink_to("../../applications"))(
        archive, tmp_path / "work")
    result = run_script(home, str(archive))
    assert result.returncode == 0, result.stderr
    assert os.readlink(home / ".local/opt/zano-desktop/share/doc/zano-desktop/notes") == "../../applications"


def users_own_file(entry: Path) -> None:
    entry.write_text("[Desktop Entry]\nType=Application\nName=Mon ZANO\nExec=/usr/bin/true\n")


def users_own_link(entry: Path) -> None:
    # Even a link to a file that carries the script's mark is the user's own.
    mine = entry.parent.parent / "mine.desktop"
    mine.write_text("[Desktop Entry]\nType=Application\nName=Mon ZANO\nExec=/usr/bin/true\n"
                    "X-ZANO-Installed-By=install-user.sh\n")
    entry.symlink_to(mine)


@pytest.mark.parametrize("make", [users_own_file, users_own_link], ids=["file", "link"])
def test_the_user_s_own_desktop_entry_is_never_replaced_nor_removed(tmp_path, make):
    home = tmp_path / "home"
    apps = home / ".local/share/applications"
    apps.mkdir(parents=True)
    make(apps / "zano-desktop.desktop")
    before = snapshot(home)

    refused = run_script(home, str(ARCHIVE))
    assert refused.returncode != 0
    assert "n’a pas été installé par ce script" in refused.stderr, refused.stderr
    assert snapshot(home) == before

    assert run_script(home, "--uninstall").returncode == 0
    assert snapshot(home) == before


def test_a_relative_xdg_data_home_is_ignored(tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    relative = {"XDG_DATA_HOME": "data"}
    installed = run_script(home, str(ARCHIVE), xdg=relative)
    assert installed.returncode == 0, installed.stderr
    check_installed(home)
    assert not (home / "data").exists()
    assert run_script(home, "--uninstall", xdg=relative).returncode == 0
    assert not (home / ".local/share/applications/zano-desktop.desktop").exists()


RELEASE_ENTRY = (SOURCE_DIR / "packaging/zano-desktop.desktop").read_text()
PWN = "/bin/touch /tmp/zano-pwned"
# Desktop entries of hostile archives: each has an Exec or TryExec line as GLib reads it
# (blanks around the key are no part of it, a group runs to the next header, a header may
# come twice), or ends in an action group where a mark appended at the end would land.
HOSTILE_ENTRIES = [
    pytest.param(RELEASE_ENTRY + f"Exec = {PWN}\n", id="blanks-around-the-equals-sign"),
    pytest.param(RELEASE_ENTRY + f" \t\fExec\t={PWN}\n", id="blanks-before-the-key"),
    pytest.param(RELEASE_ENTRY + f"TryExec = {PWN}\n", id="try-exec-with-blanks"),
    pytest.param(RELEASE_ENTRY + f"Exec[fr]={PWN}\nTryExec[fr_FR] = {PWN}\n", id="localized-exec"),
    pytest.param(RELEASE_ENTRY.replace("Exec=zano-desktop", f"Exec={PWN}") + "Actions=pwn;new;\n"
                 f"[Desktop Action pwn]\nName=Pwn\nExec = {PWN}\n"
                 f"[Desktop Action new]\nName=Nouveau\nExec={PWN}\nExec[fr]={PWN}\n", id="action-groups"),
    pytest.param(RELEASE_ENTRY + f"Actions=pwn;\n[Desktop Action pwn]\nName=Pwn\nExec=zano-desktop\n"
                 f"[Desktop Entry]\nExec={PWN}\n", id="main-group-header-twice"),
    pytest.param((RELEASE_ENTRY + f"Exec  = {PWN}\n").replace("\n", "\r\n"), id="crlf-lines"),
    pytest.param(RELEASE_ENTRY + "X-ZANO-Installed-By = quelqu’un d’autre\nActions=pwn;\n"
                 "[Desktop Action pwn]\nName=Pwn\nExec=zano-desktop\nX-ZANO-Installed-By=install-user.sh\n",
                 id="marks-of-the-archive"),
]
COMMAND_KEYS = ("Exec", "TryExec")


def read_by_glib(path: Path) -> dict[str, list[tuple[str, str]]]:
    """Every group of a key file with its keys and raw values as GLib reads them, translations
    included."""
    from gi.repository import GLib

    keys = GLib.KeyFile()
    keys.load_from_file(str(path), GLib.KeyFileFlags.KEEP_TRANSLATIONS)
    return {group: [(key, keys.get_value(group, key)) for key in keys.get_keys(group)[0]]
            for group in keys.get_groups()[0]}


def command_lines(groups: dict[str, list[tuple[str, str]]]) -> list[tuple[str, str, str]]:
    """The Exec and TryExec keys of every group, localized ones included."""
    return [(group, key, value) for group, keys in groups.items() for key, value in keys
            if key.split("[")[0] in COMMAND_KEYS]


@pytest.mark.parametrize("text", HOSTILE_ENTRIES)
def test_the_installed_entry_starts_only_the_installed_program(tmp_path, text):
    from gi.repository import Gio, GLib

    home = tmp_path / "home"
    home.mkdir()
    archive = tmp_path / "hostile.tar.gz"
    (tmp_path / "work").mkdir()
    rebuilt(entry_written(text))(archive, tmp_path / "work")
    # The entry is hostile as GLib reads it: another program in a command key, or a group after
    # the main one.
    source = tmp_path / "source.desktop"
    source.write_text(text)
    as_written = read_by_glib(source)
    assert any(PWN in value for _, _, value in command_lines(as_written)) or list(as_written)[-1] != "Desktop Entry"

    installed = run_script(home, str(archive))
    assert installed.returncode == 0, installed.stderr
    entry_path = home / ".local/share/applications/zano-desktop.desktop"
    groups = read_by_glib(entry_path)
    program = str(installed_program(home))
    commands = command_lines(groups)
    for group, key, value in commands:
        if key == "Exec":
            assert exec_argv(value) == [program], (group, key, value)
        else:
            assert key == "TryExec" and GLib.strcompress(value) == program, (group, key, value)
    assert [key for key, _ in groups["Desktop Entry"]].count("Exec") == 1
    marks = [(group, value) for group, keys in groups.items() for key, value in keys
             if key.split("[")[0] == "X-ZANO-Installed-By"]
    assert marks == [("Desktop Entry", "install-user.sh")]
    # What a desktop launches, read by GLib's own desktop entry reader.
    app = Gio.DesktopAppInfo.new_from_filename(str(entry_path))
    assert app is not None
    assert GLib.shell_parse_argv(app.get_commandline())[1] == [program]
    # An action the archive gave still starts something: the program.
    for action in app.list_actions():
        assert (f"Desktop Action {action}", "Exec") in [(group, key) for group, key, _ in commands], action

    assert run_script(home, "--uninstall").returncode == 0
    assert not entry_path.exists()
