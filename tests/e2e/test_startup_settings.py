"""Start-up of the real application with settings left by earlier runs."""

import os

from harness import ZanoSession

INVALID_SETTINGS = b'{"version":1,"active":"https://a.example/","servers":[{"url":"https://a.example/"}],}'
LEGACY = b"  zano.example.org/app/login \n"


def lay_down(session: ZanoSession) -> None:
    session.config_dir.mkdir(parents=True)
    (session.config_dir / "desktop-settings.json").write_bytes(INVALID_SETTINGS)
    (session.config_dir / "server-url.txt").write_bytes(LEGACY)


def test_invalid_settings_and_legacy_file_are_read_but_not_rewritten():
    with ZanoSession(prepare=lay_down) as zano:
        settings_file = zano.config_dir / "desktop-settings.json"
        legacy_file = zano.config_dir / "server-url.txt"
        before = {p: os.stat(p).st_mtime_ns for p in (settings_file, legacy_file)}

        zano.switch_to_label("settings")
        zano.wait_for_page()
        state = zano.invoke("desktop_state")
        assert state.ok, state.error
        # The invalid file gave way to the defaults, then the legacy address was migrated.
        assert state.value["active"] == "https://zano.example.org/"
        assert [(s["url"], s["label"]) for s in state.value["servers"]] == [
            ("https://zano.example.org/", "zano.example.org")]
        zano.screenshot("startup-legacy")

        # Reading and repairing wrote nothing: both files are exactly as they were.
        assert settings_file.read_bytes() == INVALID_SETTINGS
        assert legacy_file.read_bytes() == LEGACY
        assert {p: os.stat(p).st_mtime_ns for p in before} == before
        assert not (zano.config_dir / "desktop-settings.json.tmp").exists()

        # The first change of the run replaces the invalid file with the repaired settings.
        changed = zano.invoke("set_auto_open", {"enabled": False})
        assert changed.ok, changed.error
        text = settings_file.read_text()
        assert text.startswith('{\n  "version": 1,\n  "active": "https://zano.example.org/",')
        assert legacy_file.read_bytes() == LEGACY
