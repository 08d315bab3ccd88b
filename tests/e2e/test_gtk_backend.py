"""The GTK backend's web-view behaviour, on a small test application (tests/gui/test_app.cpp)
that records every handler call. Its window "probe" refuses navigations and downloads whose
address contains "refuse"."""

import os
import subprocess
from pathlib import Path

import pytest

from harness import TEST_APP, ZanoSession, end_process, free_port, read_lines_until, wait_until
from local_server import Site



@pytest.fixture
def sites():
    # Two origins: the page's, and another one for frames and external links.
    with Site("127.0.0.1") as page, Site("localhost") as other:
        yield page, other


@pytest.fixture
def away():
    # A third origin that the main frame is sent to: it must never see a connection.
    with Site("127.0.0.1") as site:
        yield site


@pytest.fixture
def probe(sites, tmp_path):
    page, other = sites
    other.page("/frame.html", '<!doctype html><p id="t">frame one</p><a id="inner" href="/frame2.html">next</a>')
    other.page("/frame2.html", '<!doctype html><p id="t">frame two</p>')
    other.page("/gesture-frame.html", '<!doctype html><button id="open" onclick="window.open(\'/x.html\')">x</button>')
    page.page("/second.html", "<!doctype html><title>second</title><p>second</p>")
    page.page("/opened.html", "<!doctype html><p>opened</p>")
    page.file("/files/report.txt", b"quarterly figures\n", "report.txt")
    page.file("/files/later.txt", b"later\n", "later.txt")
    page.file("/files/nodownload.txt", b"never\n", "nodownload.txt")
    page.page("/meta.html", f"""<!doctype html><title>meta</title>
      <meta http-equiv="refresh" content="0;url={other.origin}/meta-target.html">""")
    page.redirect("/bounce-302", 302, f"{other.origin}/after-302.html")
    page.redirect("/bounce-307", 307, f"{other.origin}/after-307.html")
    main = page.page("/main.html", f"""<!doctype html><title>probe page</title>
      <iframe id="frame" src="{other.origin}/frame.html"></iframe>
      <iframe id="srcdoc" srcdoc="<p>inline document</p>"></iframe>
      <iframe id="gesture-frame" src="{other.origin}/gesture-frame.html"></iframe>
      <button id="open-three" onclick="for (let i = 0; i < 3; i++) window.open('/opened.html?n=' + i)">three</button>
      <a id="same" href="/second.html">same</a>
      <a id="cross" href="{other.origin}/elsewhere-refuse.html">cross</a>
      <a id="mail" href="mailto:refuse@example.org">mail</a>
      <a id="unreachable" href="http://127.0.0.1:{free_port()}/refuse">down</a>
      <a id="blank" href="/opened.html" target="_blank">blank</a>
      <a id="download" href="/files/report.txt">download</a>
      <a id="later-download" href="/files/later.txt">later download</a>
      <a id="refused-download" href="/files/nodownload.txt">refused download</a>""")
    downloads = tmp_path / "downloads"
    downloads.mkdir()
    session = ZanoSession(binary=Path(TEST_APP), env={"ZANO_TEST_PAGE": main, "ZANO_TEST_DOWNLOADS": str(downloads)})
    with session:
        session.wait_for_page()
        session.downloads = downloads
        session.main_url = main
        yield session


def events(session, kind=None):
    result = session.invoke("test_events")
    assert result.ok, result.error
    return [e for e in result.value if kind is None or e["event"] == kind]


def collect(session, kind, count, message):
    """Reads events of `kind` until `count` of them have arrived."""
    seen = []

    def enough():
        seen.extend(events(session, kind))
        return len(seen) >= count
    wait_until(enough, message=message)
    return seen


def click(session, element_id):
    session.driver.execute_script("document.getElementById(arguments[0]).click()", element_id)


def test_frames_of_other_origins_load_and_only_main_frame_navigations_are_asked(probe, sites):
    page, other = sites
    driver = probe.driver
    assert [e["url"] for e in events(probe, "navigation")] == [probe.main_url]

    driver.switch_to.frame(driver.find_element("id", "frame"))
    assert driver.find_element("id", "t").text == "frame one"
    click(probe, "inner")
    wait_until(lambda: driver.find_element("id", "t").text == "frame two", message="the frame's own navigation")
    driver.switch_to.default_content()
    driver.switch_to.frame(driver.find_element("id", "srcdoc"))
    assert "inline document" in driver.page_source
    driver.switch_to.default_content()
    assert events(probe, "navigation") == []

    # Main-frame navigations of every kind reach the handler; refused ones leave the page.
    for element_id, url in (("cross", f"{other.origin}/elsewhere-refuse.html"),
                            ("mail", "mailto:refuse@example.org")):
        click(probe, element_id)
        asked = wait_until(lambda: events(probe, "navigation"), message=f"the navigation of #{element_id}")
        assert [(e["url"], e["allowed"]) for e in asked] == [(url, False)]
        assert driver.current_url == probe.main_url
    # A host that does not answer: asked about before anything is sent, no error page.
    driver.execute_script("location.href = document.getElementById('unreachable').href")
    asked = wait_until(lambda: events(probe, "navigation"), message="the navigation to a closed port")
    assert [e["allowed"] for e in asked] == [False]
    assert driver.current_url == probe.main_url
    assert driver.find_element("id", "same")

    click(probe, "same")
    wait_until(lambda: driver.title == "second", message="the allowed navigation")
    assert [(e["url"], e["allowed"]) for e in events(probe, "navigation")] == [(f"{page.origin}/second.html", True)]


SEND_AWAY = {
    "script": "location.href = arguments[0]",
    "link": "const a = document.createElement('a'); a.href = arguments[0]; document.body.append(a); a.click()",
    "form GET": "const f = document.createElement('form'); f.action = arguments[0]; f.method = 'get';"
                "f.innerHTML = '<input name=q value=secret>'; document.body.append(f); f.submit()",
    "form POST": "const f = document.createElement('form'); f.action = arguments[0]; f.method = 'post';"
                 "f.innerHTML = '<input name=token value=secret>'; document.body.append(f); f.submit()",
    "replace": "location.replace(arguments[0])",
    "top.location from a frame of another origin": "top.location = arguments[0]",
}


def asked_about(session, url_part, message):
    """The navigation events read until one whose address contains `url_part` has arrived."""
    seen = []

    def arrived():
        seen.extend(events(session, "navigation"))
        return any(url_part in e["url"] for e in seen)
    wait_until(arrived, message=message)
    return seen


def test_main_frame_documents_of_other_origins_are_stopped_before_their_request(probe, sites, away):
    """The handler is asked about each, and even its yes does not let the document in: the
    other site sees no connection, and the page stays."""
    page, other = sites
    driver = probe.driver
    events(probe)
    for how, script in SEND_AWAY.items():
        target = f"{away.origin}/{how.replace(' ', '-')}.html"
        if how.endswith("frame of another origin"):
            driver.switch_to.frame(driver.find_element("id", "frame"))
        driver.execute_script(script, target)
        driver.switch_to.default_content()
        asked = asked_about(probe, target, f"the navigation by {how}")
        expected = f"{target}?q=secret" if how == "form GET" else target
        assert [(e["url"], e["allowed"]) for e in asked] == [(expected, True)], how
        assert (away.connections, away.requests) == (0, []), how
        assert driver.current_url == probe.main_url, how

    # A redirect is asked about where it leads; the first request was the page's own.
    for status in (302, 307):
        driver.execute_script("location.href = arguments[0]", f"{page.origin}/bounce-{status}")
        asked = asked_about(probe, f"/after-{status}.html", f"the {status} redirect")
        assert [e["url"] for e in asked] == [f"{page.origin}/bounce-{status}", f"{other.origin}/after-{status}.html"]
        assert f"/after-{status}.html" not in other.requests
        assert driver.current_url == probe.main_url

    # A refresh of the page's own: its next document is stopped alike.
    driver.get(f"{page.origin}/meta.html")
    asked = asked_about(probe, "meta-target", "the refresh")
    assert [e["url"] for e in asked] == [f"{page.origin}/meta.html", f"{other.origin}/meta-target.html"]
    assert "/meta-target.html" not in other.requests
    assert driver.title == "meta"


def test_new_window_requests_reach_the_handler_and_open_nothing(probe, sites):
    page, _ = sites
    click(probe, "blank")
    probe.driver.execute_script("window.open('/opened.html?scripted', 'named')")
    requests = collect(probe, "new_window", 2, "two new-window requests")
    assert [e["url"] for e in requests] == [f"{page.origin}/opened.html", f"{page.origin}/opened.html?scripted"]
    assert len(probe.driver.window_handles) == 1


def test_requests_carry_the_users_gesture_and_where_it_happened(probe, sites):
    """The test application spends each gesture it is given ("+" marks the request that did)."""
    page, other = sites
    driver = probe.driver
    events(probe)
    driver.execute_script("window.open('/opened.html?script')")
    driver.find_element("id", "open-three").click()
    driver.switch_to.frame(driver.find_element("id", "gesture-frame"))
    driver.find_element("id", "open").click()
    driver.switch_to.default_content()
    requests = collect(probe, "new_window", 5, "five new-window requests")
    assert [(e["url"], e["gesture"]) for e in requests] == [
        (f"{page.origin}/opened.html?script", "none"),
        (f"{page.origin}/opened.html?n=0", "main+"),
        (f"{page.origin}/opened.html?n=1", "main"),
        (f"{page.origin}/opened.html?n=2", "main"),
        (f"{other.origin}/x.html", "frame+"),
    ]
    # A click on a link of another origin: its gesture reaches the handler when the fence
    # refuses the document. The first click takes the focus out of the frame, whose handlers
    # then run in it: what it serves is what a frame's click may do. The next one is the page's.
    for gesture in ("frame+", "main+"):
        driver.find_element("id", "cross").click()
        asked = asked_about(probe, "elsewhere-refuse", "the refused link")
        assert [(e["url"], e["gesture"]) for e in asked] == [(f"{other.origin}/elsewhere-refuse.html", gesture)]


def test_title_changes_reach_the_handler(probe):
    events(probe)
    probe.driver.execute_script("document.title = 'Boîte (3)'")
    titles = wait_until(lambda: events(probe, "title"), message="the title change")
    assert [e["title"] for e in titles] == ["Boîte (3)"]


def test_downloads_ask_for_a_destination_and_report_their_end(probe, sites):
    page, _ = sites
    events(probe)
    click(probe, "download")
    requested, finished = collect(probe, "download", 2, "the download's two events")
    assert (requested["kind"], requested["url"], requested["suggested_name"]) == (
        "requested", f"{page.origin}/files/report.txt", "report.txt")
    assert (finished["kind"], finished["success"]) == ("finished", True)
    # Its end carries the identity its start had.
    assert requested["id"] == finished["id"] != 0
    assert finished["destination"] == str(probe.downloads / "report.txt")
    assert (probe.downloads / "report.txt").read_bytes() == b"quarterly figures\n"

    click(probe, "refused-download")
    refused = wait_until(lambda: events(probe, "download"), message="the refused download's request")
    assert [e["kind"] for e in refused] == ["requested"]
    # A refused download ends there: no file and no end event, even after a later one ends.
    click(probe, "later-download")
    later = wait_until(lambda: [e for e in events(probe, "download") if e["kind"] == "finished"],
                       message="a later download")
    # Every download has an identity of its own, a refused one included.
    assert len({requested["id"], refused[0]["id"], later[0]["id"]}) == 3
    assert (probe.downloads / "later.txt").exists()
    assert not (probe.downloads / "nodownload.txt").exists()


def test_page_calls_are_answered_from_any_thread(probe):
    caller = probe.invoke("test_caller")
    assert (caller.ok, caller.value) == (True, "probe")

    from_task = probe.invoke("test_answer_from_task")
    assert from_task.ok, from_task.error
    assert from_task.value == {"url": probe.main_url, "visible": True, "windows": ["probe"]}

    from_thread = probe.invoke("test_answer_from_thread")
    assert (from_thread.ok, from_thread.error) == (False, "rejected from a thread")

    dropped = probe.invoke("test_drop")
    assert (dropped.ok, dropped.error) == (False, "the command was dropped without an answer")


def test_windows_built_later_join_the_session_and_close_for_real(probe, sites):
    page, _ = sites
    events(probe)
    opened = probe.invoke("test_open_window", {"label": "second", "url": f"{page.origin}/second.html"})
    assert opened.ok, opened.error
    probe.switch_to(lambda w: w["title"] == "second")
    assert probe.driver.execute_script("return window.__probeLabel") == "second"
    assert probe.invoke("test_caller").value == "second"

    probe.driver.close()
    probe.switch_to(lambda w: w["url"] == probe.main_url)
    wait_until(lambda: [e for e in events(probe) if e["event"] == "destroyed"], message="the window's end")
    listed = probe.invoke("test_answer_from_task")
    assert listed.value["windows"] == ["probe"]


def test_a_script_asked_for_before_the_first_page_is_there_runs_in_that_page(probe, sites):
    """A window whose page is slow to come: what is evaluated in it meanwhile would run in the
    empty document that the page replaces; it runs in the page once it is loaded."""
    page, _ = sites
    page.page("/slow.html", "<!doctype html><title>slow</title><p>slow</p>")
    page.delays["/slow.html"] = 2.0
    opened = probe.invoke("test_open_window", {"label": "slow", "url": f"{page.origin}/slow.html"})
    assert opened.ok, opened.error
    evaluated = probe.invoke("test_eval", {"label": "slow", "script": "window.__early = document.title || 'vide';"})
    assert evaluated.ok, evaluated.error
    probe.switch_to(lambda w: w["title"] == "slow")
    assert wait_until(lambda: probe.driver.execute_script("return window.__early"), timeout=10,
                      message="the early script") == "slow"


def test_menu_bar_with_accelerators_reaches_the_menu_handler(probe):
    windows = wait_until(probe.x_windows, message="the probe window")
    window_id = windows[0][0]
    subprocess.run(["xdotool", "windowactivate", "--sync", window_id], capture_output=True, timeout=10)
    subprocess.run(["xdotool", "windowfocus", "--sync", window_id], capture_output=True, timeout=10)
    events(probe)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+shift+k"], check=True, timeout=10)
    chosen = wait_until(lambda: events(probe, "menu"), message="the menu item's accelerator")
    assert [(e["id"], e["probe_focused"]) for e in chosen] == [("probe-item", True)]
    probe.screenshot("menu-bar")


def test_badge_is_announced_on_the_session_bus(probe):
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        pytest.skip("no D-Bus session bus")
    monitor = subprocess.Popen(["dbus-monitor", "--session", "interface='com.canonical.Unity.LauncherEntry'"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        # The monitor loses its own bus name when it becomes a monitor: from then on it sees
        # every signal that matches.
        read_lines_until(monitor.stdout, lambda lines: any("member=NameLost" in l for l in lines), timeout=30,
                         message="dbus-monitor to become a monitor of the session bus")
        assert probe.invoke("test_badge", {"count": 7}).ok
        assert probe.invoke("test_badge", {"count": None}).ok
        lines = read_lines_until(monitor.stdout, lambda lines: sum("boolean" in l for l in lines) >= 2, timeout=30,
                                 message="the two LauncherEntry updates (count 7, then none) on the session bus")
    finally:
        end_process(monitor)
    text = "".join(lines)
    assert 'string "application://zano-desktop.desktop"' in text
    assert "int64 7" in text
    assert text.count("count-visible") == 2
    assert "boolean true" in text and "boolean false" in text


def test_notification_failure_is_a_value(probe):
    # Under test there is no notification service: the failure comes back as a message.
    sent = probe.invoke("test_notify")
    assert sent.ok, sent.error
    if not sent.value["sent"]:
        assert sent.value["error"]
    assert probe.invoke("test_caller").value == "probe"  # still alive


def test_a_refused_close_request_keeps_the_window(probe):
    window_id = wait_until(probe.x_windows, message="the probe window")[0][0]
    subprocess.run(["xdotool", "windowactivate", "--sync", window_id], capture_output=True, timeout=10)
    subprocess.run(["xdotool", "windowfocus", "--sync", window_id], capture_output=True, timeout=10)
    assert probe.invoke("test_refuse_close", {"refuse": True}).ok
    events(probe)
    # The standard "Close Window" item asks, as the window's close button would.
    subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+w"], check=True, timeout=10)
    asked = wait_until(lambda: events(probe), message="the close request")
    assert [e["event"] for e in asked] == ["close_requested"]
    assert probe.invoke("test_caller").value == "probe"
    assert probe.x_windows()

    assert probe.invoke("test_refuse_close", {"refuse": False}).ok
    pid = probe.app_pid()
    subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+w"], check=True, timeout=10)
    # The last window closed: the application ends.
    wait_until(lambda: not os.path.exists(f"/proc/{pid}") or
               open(f"/proc/{pid}/status").read().find("State:\tZ") >= 0, message="the application to end")
