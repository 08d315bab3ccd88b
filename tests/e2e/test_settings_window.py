"""The local settings window of the real application, driven through WebDriver."""

import base64
import hashlib

from harness import SOURCE_DIR, wait_until

BASE_POLICY = ("default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
               "script-src 'self' 'unsafe-inline'")


def script_digest(name: str) -> str:
    digest = hashlib.sha256((SOURCE_DIR / "webui" / name).read_bytes()).digest()
    return "'sha256-" + base64.b64encode(digest).decode() + "'"


def test_settings_window_has_its_title(zano):
    zano.switch_to_label("settings")
    windows = wait_until(zano.x_windows, message="a visible X window of the application")
    assert [name for _, name in windows] == ["ZANO Desktop"]
    assert '"ZANO Desktop"' in zano.x_window_property(windows[0][0], "_NET_WM_NAME")
    zano.screenshot("settings-window")


def test_page_arrives_with_its_policy_and_script_digests(zano):
    zano.switch_to_label("settings")
    zano.wait_for_page()
    expected = f"{BASE_POLICY} {script_digest('main.js')} {script_digest('platform-toolbar.js')}"
    status, policy, content_type = zano.driver.execute_async_script(
        """
        const done = arguments[0];
        fetch(location.href).then(
          (r) => done([r.status, r.headers.get('content-security-policy'), r.headers.get('content-type')]),
          (e) => done([0, String(e), null]));
        """)
    assert (status, policy) == (200, expected)
    assert content_type.startswith("text/html")
    missing = zano.driver.execute_async_script(
        """
        const done = arguments[0];
        fetch('/no-such-file.js').then((r) => done([r.status, r.headers.get('content-security-policy')]),
                                       (e) => done([0, String(e)]));
        """)
    assert missing == [404, None]

    # The policy is in force: with digests listed, an inline script runs only when its text
    # has one of them, whatever 'unsafe-inline' says.
    verdicts = zano.driver.execute_async_script(
        """
        const [toolbar, done] = arguments;
        const violations = [];
        document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
        window.__zanoInlineRan = false;
        const rogue = document.createElement('script');
        rogue.textContent = 'window.__zanoInlineRan = true;';
        document.body.appendChild(rogue);
        const listed = document.createElement('script');
        listed.textContent = toolbar;
        document.body.appendChild(listed);
        setTimeout(() => done({
          rogueRan: window.__zanoInlineRan,
          violations,
          toolbarRan: !!document.getElementById('zano-desktop-server'),
        }), 300);
        """, (SOURCE_DIR / "webui" / "platform-toolbar.js").read_text())
    assert verdicts["rogueRan"] is False
    assert any(v.startswith("script-src") for v in verdicts["violations"])
    # platform-toolbar.js mounts its button once the document is complete.
    assert verdicts["toolbarRan"] is True


def test_page_calls_reach_the_command_handler(zano):
    zano.switch_to_label("settings")
    zano.wait_for_page()
    unknown = zano.invoke("no_such_command", {"x": 1})
    assert not unknown.ok
    assert unknown.error == "command no_such_command not found"

    state = zano.invoke("desktop_state")
    assert state.ok, state.error
    assert state.value["servers"] == [] and state.value["active"] == ""

    # A command's own French rejection and the argument reader's message arrive as text.
    unknown_server = zano.invoke("select_server", {"url": "https://absent.example/"})
    assert (unknown_server.ok, unknown_server.error) == (False, "Serveur inconnu sur ce poste.")
    missing = zano.invoke("select_server")
    assert (missing.ok, missing.error) == (
        False, "invalid args `url` for command `select_server`: command select_server missing required key url")


def test_second_launch_hands_over_and_exits(zano):
    zano.switch_to_label("settings")
    zano.wait_for_page()
    zano.count_refreshes()
    first_pid = zano.app_pid()

    second = zano.launch_again("https://ignored.example/", "--some-flag")
    assert second.returncode == 0, second.stderr
    # One refresh per later launch, in the running instance, whose window stays visible.
    wait_until(lambda: zano.refreshes() == 1,
               message="the running instance to bring its window forward")
    assert zano.launch_again().returncode == 0
    wait_until(lambda: zano.refreshes() == 2,
               message="the second hand-over")
    assert zano.app_pid() == first_pid
    assert [name for _, name in zano.x_windows()] == ["ZANO Desktop"]


def test_framework_command_only_from_the_embedded_page_in_settings(zano, tmp_path):
    zano.switch_to_label("settings")
    zano.wait_for_page()
    size = zano.invoke("core:window|inner_size")
    assert size.ok, size.error
    assert size.value["width"] > 0 and size.value["height"] > 0

    refused = "core:window|inner_size not allowed. Permissions associated with this command: none"

    # Another window, even on the embedded page, is not "settings".
    zano.driver.switch_to.new_window("window")
    zano.driver.get("zano://localhost/index.html")
    zano.wait_for_page()
    other = zano.invoke("core:window|inner_size")
    assert (other.ok, other.error) == (False, refused)

    # A page that is not embedded is refused too.
    page = tmp_path / "remote.html"
    page.write_text("<!doctype html><title>remote</title><p>remote</p>")
    zano.driver.get(page.as_uri())
    zano.wait_for_page()
    remote = zano.invoke("core:window|inner_size")
    assert (remote.ok, remote.error) == (False, refused)
