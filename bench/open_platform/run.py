#!/usr/bin/python3
"""Opening the platform: zano-desktop against a bare WebKitGTK window and Chromium's app mode.

Every program shows the same page of one local HTTPS "platform" (127.0.0.1, a certificate of
the tests' authority, no caching):

- zano-desktop starts with that server stored as its active server and automatic opening on,
  so it shows its local page, checks the server, then opens the platform window "main". It is
  open_platform_zano (bench/open_platform/CMakeLists.txt): the program users run, built from
  the product's own main, whose server check also trusts the tests' authority; it loads no
  module into its web processes, as the end-to-end tests' build does;
- the bare window (open_platform_bare) loads the platform page at once: the floor;
- `chromium --app=<page>`, when chromium is installed.

The page reports its own `load` event to the server (a fetch of /__loaded__/...), so the time
of every program is read the same way: from the exec of the program to the server receiving
that report. For memory, further windows of the platform's own origin are opened with
window.open() (1, 3 and 6 windows in all), one per real click: zano-desktop opens a page's
window only on a user gesture, so the bench clicks into the newest window (xdotool, X events
the page sees as the user's) and waits for the new window's load before the next click; every
program is driven the same way. Once every window has reported its load and two seconds have
passed, the PSS of the whole process tree (the program, its web, network and
GPU processes, zygotes and helpers: every process of its session) is summed from
/proc/<pid>/smaps_rollup. With --late S, the memory is read a second time S seconds after
the launch (the settings window gives its web process back after a while).

Runs alternate between the programs. Each program keeps one warm home (configuration,
caches, profile) across its runs, as a user's has; the first run of each is a warm-up and
not counted.

WebKit checks certificates against the system's trust file: every program runs in a private
mount namespace where that file also holds the tests' authority (so this needs root or user
namespaces). Chromium does not read that file; it is told the fingerprint of the site's key
(--ignore-certificate-errors-spki-list), which skips no other check of the connection.

Needs an X display (DISPLAY) and xdotool. Build first: scripts/test.sh (into build-test).
"""

from __future__ import annotations

import argparse
import base64
import hashlib
import json
import os
import shutil
import signal
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "tests" / "e2e"))
from zano_site import SYSTEM_BUNDLE, FIXTURES, issue_certificate  # noqa: E402

DISCOVERY = json.dumps({"service": "zano-web", "reachable": True, "backend_reachable": True}).encode()


def platform_page() -> bytes:
    """A small platform page that reports its load and opens one further window per click."""
    return f"""<!doctype html><html lang="fr"><head><meta charset="utf-8"><title>Plateforme</title>
<style>body{{font:15px system-ui;margin:0}}nav{{display:flex;gap:12px;padding:10px 16px;background:#f4f5f8}}
main{{padding:24px}}td{{padding:4px 10px;border-bottom:1px solid #e4e6ee}}</style></head>
<body><nav class="navbar-top"><a href="/">ZANO</a><a href="/agenda/">Agenda</a><a href="/messages/">Messages</a></nav>
<main><h1>Plateforme de test</h1><table>{"".join(f"<tr><td>Ligne {i}</td><td>{i * 7}</td></tr>" for i in range(40))}</table></main>
<script>
addEventListener("load", function () {{
  fetch("/__loaded__" + location.pathname, {{cache: "no-store"}});
}});
addEventListener("click", function () {{
  window.open("/w/" + Date.now() + "-" + Math.floor(Math.random() * 1e9) + "/");
}});
</script></body></html>""".encode()


class Platform:
    """The HTTPS server; `loaded` maps a page path to when its load report arrived."""

    def __init__(self, directory: Path):
        cert, key = issue_certificate(directory)
        self.loaded: dict[str, float] = {}
        self.cond = threading.Condition()
        site = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                path = self.path.split("?")[0]
                if path.startswith("/__loaded__/"):
                    with site.cond:
                        site.loaded.setdefault(path[len("/__loaded__"):], time.monotonic())
                        site.cond.notify_all()
                    self.answer(204, "text/plain", b"")
                elif path == "/mobile/setup/":
                    self.answer(200, "application/json", DISCOVERY)
                elif path == "/" or path.startswith("/w/"):
                    self.answer(200, "text/html; charset=utf-8", platform_page())
                else:
                    self.answer(404, "text/plain", b"")

            def answer(self, status, content_type, body):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.origin = f"https://127.0.0.1:{self.httpd.server_address[1]}"
        der = subprocess.run(["openssl", "x509", "-in", str(cert), "-pubkey", "-noout"], capture_output=True,
                             check=True).stdout
        spki = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=der, capture_output=True,
                              check=True).stdout
        self.spki_hash = base64.b64encode(hashlib.sha256(spki).digest()).decode()
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def reset(self) -> None:
        with self.cond:
            self.loaded.clear()

    def wait_loads(self, count: int, timeout: float) -> list[float]:
        """The times of the first `count` load reports, in order of arrival."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while len(self.loaded) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"{len(self.loaded)} of {count} windows reported their load: {self.loaded}")
                self.cond.wait(left)
            return sorted(self.loaded.values())


# ---- processes ------------------------------------------------------------------------------------

def session_processes(sid: int) -> list[int]:
    """Every process of session `sid` (the program was started as a session leader)."""
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if os.getsid(int(entry.name)) == sid:
                    found.append(int(entry.name))
            except OSError:
                pass
    return found


def pss_kib(pid: int) -> int:
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree_pss_mib(sid: int) -> float:
    return sum(pss_kib(p) for p in session_processes(sid)) / 1024


def end_session(sid: int) -> None:
    for signal_number in (signal.SIGTERM, signal.SIGKILL):
        for pid in session_processes(sid):
            try:
                os.kill(pid, signal_number)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 5
        while session_processes(sid) and time.monotonic() < deadline:
            time.sleep(0.05)
        if not session_processes(sid):
            return


def click_newest_window() -> None:
    """A real click (X test events) at a point that every window of the bench covers: windows
    open at the top left or centred on the 1600x1000 screen, the newest on top."""
    subprocess.run(["xdotool", "mousemove", "700", "450", "click", "1"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def open_one_more(platform: "Platform", count: int, deadline: float) -> list[float]:
    """Clicks until the `count`th window has loaded. A click that comes before a program
    takes input opens nothing, so one is repeated after a while without a new window."""
    while True:
        click_newest_window()
        try:
            return platform.wait_loads(count, min(3.0, max(0.1, deadline - time.monotonic())))
        except TimeoutError:
            if time.monotonic() >= deadline:
                raise


# ---- the programs -----------------------------------------------------------------------------------

class Program:
    def __init__(self, name: str, root: Path, launcher: Path):
        self.name = name
        self.root = root / name
        self.launcher = launcher
        for d in ("home", "config", "data", "cache"):
            (self.root / d).mkdir(parents=True, exist_ok=True)

    def command(self, platform: Platform) -> list[str]:
        raise NotImplementedError

    def prepare(self, platform: Platform) -> None:
        pass

    def env(self, runtime: Path) -> dict[str, str]:
        env = dict(os.environ)
        for name in ("WEBKIT_INSPECTOR_SERVER", "ZANO_APP_URL", "ZANO_REPORT_PAGE_LOAD"):
            env.pop(name, None)
        env.update({"HOME": str(self.root / "home"), "XDG_CONFIG_HOME": str(self.root / "config"),
                    "XDG_DATA_HOME": str(self.root / "data"), "XDG_CACHE_HOME": str(self.root / "cache"),
                    "XDG_RUNTIME_DIR": str(runtime), "NO_AT_BRIDGE": "1"})
        return env

    def run(self, platform: Platform, windows: int, timeout: float, late: float) -> dict:
        platform.reset()
        self.prepare(platform)
        runtime = Path(tempfile.mkdtemp(prefix="zano-bench-run-"))
        runtime.chmod(0o700)
        start = time.monotonic()
        process = subprocess.Popen([str(self.launcher), *self.command(platform)], env=self.env(runtime),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            try:
                loads = platform.wait_loads(1, timeout)
                for count in range(2, windows + 1):
                    loads = open_one_more(platform, count, start + timeout)
            except TimeoutError as error:
                print(f"{self.name}, {windows} windows: {error}", file=sys.stderr)
                return {"failed": True}
            result = {"load_ms": (loads[0] - start) * 1000, "all_loaded_ms": (loads[-1] - start) * 1000}
            time.sleep(2.0)
            result["pss_mib"] = tree_pss_mib(process.pid)
            if late > 0:
                time.sleep(max(0.0, start + late - time.monotonic()))
                result["late_pss_mib"] = tree_pss_mib(process.pid)
            return result
        finally:
            end_session(process.pid)
            process.wait()
            shutil.rmtree(runtime, ignore_errors=True)


class Zano(Program):
    def __init__(self, root: Path, launcher: Path, binary: Path, name: str = "zano-desktop"):
        super().__init__(name, root, launcher)
        self.binary = binary

    def prepare(self, platform: Platform) -> None:
        directory = self.root / "config" / "org.zoni.desktop"
        directory.mkdir(parents=True, exist_ok=True)
        server = platform.origin + "/"
        (directory / "desktop-settings.json").write_text(json.dumps({
            "version": 1, "active": server, "auto_open": True,
            "servers": [{"url": server, "label": "Plateforme de test", "last_ok": 0, "last_latency_ms": 0,
                         "last_opened": 0}],
            "window": {"width": 1200, "height": 800, "maximized": False, "zoom": 1.0}}))

    def command(self, platform: Platform) -> list[str]:
        return [str(self.binary)]


class Bare(Program):
    def __init__(self, root: Path, launcher: Path, binary: Path):
        super().__init__("bare webview", root, launcher)
        self.binary = binary

    def command(self, platform: Platform) -> list[str]:
        return [str(self.binary), platform.origin + "/"]


class Chromium(Program):
    def __init__(self, root: Path, launcher: Path, binary: str):
        super().__init__("chromium --app", root, launcher)
        self.binary = binary

    def command(self, platform: Platform) -> list[str]:
        return [self.binary, f"--app={platform.origin}/", f"--user-data-dir={self.root / 'profile'}",
                f"--ignore-certificate-errors-spki-list={platform.spki_hash}", "--no-sandbox", "--no-first-run",
                "--no-default-browser-check", "--disable-popup-blocking", "--password-store=basic",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--window-size=1200,800"]


def trusting_launcher(directory: Path) -> Path:
    """A launcher that runs its arguments in a private mount namespace whose system trust
    file also holds the tests' authority."""
    bundle = directory / "ca-certificates.crt"
    bundle.write_bytes(SYSTEM_BUNDLE.read_bytes() + b"\n" + (FIXTURES / "test-ca.pem").read_bytes())
    launcher = directory / "with-test-roots"
    launcher.write_text("#!/bin/sh\n"
                        f"exec unshare --mount --propagation private sh -c "
                        f"'mount --bind \"$0\" {SYSTEM_BUNDLE} && exec \"$@\"' '{bundle}' \"$@\"\n")
    launcher.chmod(0o755)
    return launcher


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, default=SOURCE / "build-test")
    parser.add_argument("--runs", type=int, default=7, help="counted runs of each program and window count")
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--late", type=float, default=0, help="also read the memory this many seconds after launch")
    parser.add_argument("--no-chromium", action="store_true")
    parser.add_argument("--windows", default="1,3,6", help="window counts to measure, e.g. 6 or 1,3,6")
    parser.add_argument("--compare", type=Path, help="another build directory whose zano-desktop runs alongside")
    options = parser.parse_args()
    counts = tuple(int(n) for n in options.windows.split(","))
    if not os.environ.get("DISPLAY"):
        raise SystemExit("DISPLAY is not set: run under Xvfb")
    zano_binary = options.build / "bench" / "open_platform" / "open_platform_zano"
    bare_binary = options.build / "bench" / "open_platform" / "open_platform_bare"
    for binary in (zano_binary, bare_binary):
        if not binary.exists():
            raise SystemExit(f"{binary} is missing: build with tests (scripts/test.sh)")

    root = Path(tempfile.mkdtemp(prefix="zano-bench-open-"))
    try:
        launcher = trusting_launcher(root)
        platform = Platform(root)
        programs: list[Program] = [Zano(root, launcher, zano_binary), Bare(root, launcher, bare_binary)]
        if options.compare:
            programs.append(Zano(root, launcher, options.compare / "bench" / "open_platform" / "open_platform_zano",
                                 "zano (compare)"))
        chromium = shutil.which("chromium")
        if chromium and not options.no_chromium:
            programs.append(Chromium(root, launcher, chromium))

        results: dict[tuple[str, int], list[dict]] = {(p.name, n): [] for p in programs for n in counts}
        for program in programs:  # warm-up: profiles, caches and the disk cache of each program
            program.run(platform, 1, options.timeout, 0)
        for run in range(options.runs):
            for windows in counts:
                order = programs if run % 2 == 0 else list(reversed(programs))
                for program in order:
                    results[(program.name, windows)].append(program.run(platform, windows, options.timeout,
                                                                        options.late))
            print(f"run {run + 1} of {options.runs} done", file=sys.stderr)
    finally:
        shutil.rmtree(root, ignore_errors=True)

    failures = {key: sum(1 for r in runs if r.get("failed")) for key, runs in results.items()}
    for (name, windows), count in failures.items():
        if count:
            print(f"{name}, {windows} windows: {count} of {options.runs} runs did not load in time (left out)")

    def med(name, windows, key):
        values = [r[key] for r in results[(name, windows)] if key in r]
        return statistics.median(values) if values else float("nan")

    names = [p.name for p in programs]
    floor = "bare webview"
    print(f"medians of {options.runs} alternating runs; memory is the PSS of the whole process tree")
    print(f"{'program':<16} {'launch→load (ms)':>17} {'×bare':>6} " +
          " ".join(f"{f'PSS {n} win (MiB)':>17} {'×bare':>6}" for n in counts))
    first = counts[0]  # the time to the first window's load, from the runs with the fewest windows
    for name in names:
        t = med(name, first, "load_ms")
        line = f"{name:<16} {t:>17.0f} {t / med(floor, first, 'load_ms'):>6.2f} "
        line += " ".join(f"{med(name, n, 'pss_mib'):>17.1f} {med(name, n, 'pss_mib') / med(floor, n, 'pss_mib'):>6.2f}"
                         for n in counts)
        print(line)
    if options.late > 0:
        print(f"\nPSS {options.late:.0f} s after launch (MiB)")
        for name in names:
            print(f"{name:<16} " + " ".join(
                f"{n} win {med(name, n, 'late_pss_mib'):>7.1f} (×bare {med(name, n, 'late_pss_mib') / med(floor, n, 'late_pss_mib'):.2f})"
                for n in counts))
    last = counts[-1]
    print(f"\nlast window loaded (ms after launch), {last} windows: " +
          ", ".join(f"{name} {med(name, last, 'all_loaded_ms'):.0f}" for name in names))


if __name__ == "__main__":
    main()
