"""Drives the real application under WebDriver for end-to-end tests.

WebKitWebDriver launches the binary itself with "--automation" and the address of its
inspector server; the application then hands the driver its first window. Each session gets
its own temporary home, configuration and runtime directories, so tests never meet the
user's settings, each other's single-instance socket, or a previous run's files.

Typical use (see conftest.py for the pytest fixture):

    with ZanoSession() as zano:
        zano.switch_to_label("settings")
        zano.invoke("desktop_state")
"""

from __future__ import annotations

import base64
import os
import selectors
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Optional

import urllib3
from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.remote.remote_connection import RemoteConnection
from selenium.webdriver.webkitgtk.options import Options

SOURCE_DIR = Path(__file__).resolve().parents[2]
WEBDRIVER = shutil.which("WebKitWebDriver") or "/usr/bin/WebKitWebDriver"
LOCAL_ORIGIN = "zano://localhost"
# The GTK backend's small test application (tests/gui/test_app.cpp).
TEST_APP = os.environ.get("ZANO_TEST_APP", str(SOURCE_DIR / "build-gtk/tests/gui/zano_gtk_test_app"))

# The application name the backend reports to the automation session.
APPLICATION_NAME = "zano-desktop"

# The longest any one WebDriver command may take before the test fails on it: well above what a
# loaded machine needs (scripts have their own limit of 20 s), well below a test file's budget.
COMMAND_TIMEOUT = 60.0

# What the application writes when its inspector server cannot listen on the port that
# WebKitWebDriver chose for it. WebKitWebDriver takes a free port, lets it go and hands its
# number to the application; another program of a busy run may take it in between, and
# WebKitWebDriver then waits for ever on whatever listens there. A launch that meets it, or
# whose WebKitWebDriver could not take its own port, is made again, up to this many times.
INSPECTOR_PORT_TAKEN = "Failed to start remote inspector server"
LAUNCH_ATTEMPTS = 3
# The same for the small programs a test runs (xdotool, xprop, import, openssl, ...).
PROGRAM_TIMEOUT = 30.0


class DriverCommandTimeout(TimeoutError):
    """WebKitWebDriver did not answer one command in time."""


class DriverConnection(RemoteConnection):
    """Selenium's connection to the driver with a time-out on each command, and no silent retry:
    a command that gets no answer fails with its name, instead of hanging the test (Selenium's
    own connection waits for ever, and retries a GET that timed out three more times)."""

    _timeout = COMMAND_TIMEOUT

    def _get_connection_manager(self):
        return urllib3.PoolManager(timeout=urllib3.Timeout(connect=10, read=self._timeout), retries=False)

    def execute(self, command, params):
        started = time.monotonic()
        try:
            return super().execute(command, params)
        except (urllib3.exceptions.TimeoutError, urllib3.exceptions.ProtocolError) as error:
            shown = {k: v for k, v in (params or {}).items() if k != "sessionId"}
            raise DriverCommandTimeout(
                f"WebKitWebDriver gave no answer to the command {command!r} {str(shown)[:200]} after "
                f"{time.monotonic() - started:.0f} s ({error})") from None


def default_binary() -> Path:
    """ZANO_BINARY, else the usual build directories' executable."""
    if os.environ.get("ZANO_BINARY"):
        return Path(os.environ["ZANO_BINARY"])
    for build in ("build", "build-gtk"):
        candidate = SOURCE_DIR / build / "zano-desktop"
        if candidate.exists():
            return candidate
    raise RuntimeError("set ZANO_BINARY to the zano-desktop executable")


def isolated_environment(root: Path) -> dict[str, str]:
    """An environment in which the application meets only the folders under `root` (made here,
    private to the user): its home, configuration, data, cache and runtime directories."""
    env = dict(os.environ)
    for name in ("WEBKIT_INSPECTOR_SERVER", "ZANO_APP_URL"):
        env.pop(name, None)
    dirs = {"HOME": "home", "XDG_CONFIG_HOME": "config", "XDG_DATA_HOME": "data",
            "XDG_CACHE_HOME": "cache", "XDG_RUNTIME_DIR": "runtime"}
    for name, sub in dirs.items():
        (root / sub).mkdir(parents=True, exist_ok=True, mode=stat.S_IRWXU)
        env[name] = str(root / sub)
    # No accessibility bus to look for under a bare X server.
    env["NO_AT_BRIDGE"] = "1"
    return env


def driver_connection(port: int, timeout: float = COMMAND_TIMEOUT) -> DriverConnection:
    """A connection to the WebKitWebDriver on `port` whose commands fail after `timeout` seconds."""
    bounded = type("BoundedDriverConnection", (DriverConnection,), {"_timeout": timeout})
    return bounded(f"http://127.0.0.1:{port}", keep_alive=True)


def end_process(process: subprocess.Popen, timeout: float = 10) -> None:
    """Asks a child process to end, and kills it when it has not within `timeout`."""
    process.terminate()
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=timeout)


def run_program(command: list[str], timeout: float = PROGRAM_TIMEOUT, **kwargs) -> subprocess.CompletedProcess:
    """subprocess.run with a time-out that names the program and what it was asked."""
    kwargs.setdefault("capture_output", True)
    kwargs.setdefault("text", True)
    try:
        return subprocess.run(command, timeout=timeout, **kwargs)
    except subprocess.TimeoutExpired:
        raise TimeoutError(f"{' '.join(map(str, command))[:200]} did not end within {timeout:.0f} s") from None


def read_lines_until(stream, enough: Callable[[list[str]], bool], timeout: float, message: str) -> list[str]:
    """Reads lines from a child's pipe (read by nothing else) until `enough(lines)`; raises
    TimeoutError naming `message` (and what was read) when the pipe stays silent or closes first."""
    deadline = time.monotonic() + timeout
    lines: list[str] = []
    buffer = b""
    fd = stream.fileno()
    with selectors.DefaultSelector() as selector:
        selector.register(fd, selectors.EVENT_READ)
        while not enough(lines):
            left = deadline - time.monotonic()
            if left <= 0 or not selector.select(left):
                raise TimeoutError(f"timed out after {timeout:.0f} s waiting for {message}; "
                                   f"read: {''.join(lines)[-2000:]!r}")
            chunk = os.read(fd, 65536)
            if not chunk:
                raise TimeoutError(f"the pipe closed before {message}; read: {''.join(lines)[-2000:]!r}")
            buffer += chunk
            *complete, buffer = buffer.split(b"\n")
            lines.extend(line.decode(errors="replace") + "\n" for line in complete)
    return lines


def free_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(condition: Callable[[], object], timeout: float = 15.0, interval: float = 0.1,
               message: str = "condition", retry_errors: bool = True) -> object:
    """Polls `condition` until it returns a truthy value; raises TimeoutError with `message`.
    An error raised by `condition` counts as "not yet" (a page may be between documents), or,
    with `retry_errors` off, ends the wait at once."""
    deadline = time.monotonic() + timeout
    last_error: Optional[Exception] = None
    while time.monotonic() < deadline:
        try:
            value = condition()
            if value:
                return value
        except Exception as error:
            if not retry_errors:
                raise
            last_error = error
        time.sleep(interval)
    raise TimeoutError(f"timed out waiting for {message}" + (f" (last error: {last_error})" if last_error else ""))


# A fixed 1 px element, transparent in both of the colours it takes in turn on each frame.
REPAINT_PULSE_START = """
    if (!window.__zanoRepaintPulse) {
      const pixel = document.createElement('div');
      pixel.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;'
        + 'z-index:2147483647;background:rgba(0,0,0,0)';
      (document.body || document.documentElement).append(pixel);
      let odd = false;
      const tick = () => {
        odd = !odd;
        pixel.style.backgroundColor = odd ? 'rgba(255,255,255,0)' : 'rgba(0,0,0,0)';
        window.__zanoRepaintPulse.frame = requestAnimationFrame(tick);
      };
      window.__zanoRepaintPulse = {pixel, frame: requestAnimationFrame(tick)};
    }
"""
REPAINT_PULSE_STOP = """
    const pulse = window.__zanoRepaintPulse;
    if (pulse) { cancelAnimationFrame(pulse.frame); pulse.pixel.remove(); delete window.__zanoRepaintPulse; }
"""


@dataclass
class Invocation:
    """The outcome of one page call: `ok` with `value`, or the rejection `error` text."""
    ok: bool
    value: object = None
    error: Optional[str] = None


@dataclass
class ZanoSession:
    binary: Path = field(default_factory=default_binary)
    args: list[str] = field(default_factory=list)
    env: dict[str, str] = field(default_factory=dict)
    artifacts: Path = field(default_factory=lambda: Path(os.environ.get("ZANO_E2E_ARTIFACTS",
                                                                         tempfile.gettempdir())) / "zano-e2e")
    keep_root: bool = False
    # The longest one WebDriver command may take (see COMMAND_TIMEOUT).
    command_timeout: float = COMMAND_TIMEOUT
    # Called with the session once its directories exist, before the application starts:
    # the place to lay down settings files for a start-up test.
    prepare: Optional[Callable[["ZanoSession"], None]] = None

    driver: Optional[webdriver.Remote] = None
    root: Optional[Path] = None
    _driver_process: Optional[subprocess.Popen] = None
    _driver_log: Optional[Path] = None

    # ---- life cycle --------------------------------------------------------------------
    def __enter__(self) -> "ZanoSession":
        self.start()
        return self

    def __exit__(self, *exc) -> None:
        self.stop()

    @property
    def home(self) -> Path:
        return self.root / "home"

    @property
    def config_home(self) -> Path:
        return self.root / "config"

    @property
    def config_dir(self) -> Path:
        """The application's configuration directory (it may not exist yet)."""
        return self.config_home / "org.zoni.desktop"

    @property
    def runtime_dir(self) -> Path:
        return self.root / "runtime"

    def app_env(self) -> dict[str, str]:
        """The environment of the application (for a second launch too)."""
        env = isolated_environment(self.root)
        env.update(self.env)
        return env

    def start(self) -> None:
        if not os.environ.get("DISPLAY"):
            raise RuntimeError("DISPLAY is not set: start Xvfb first")
        self.root = Path(tempfile.mkdtemp(prefix="zano-e2e-"))
        isolated_environment(self.root)
        self.artifacts.mkdir(parents=True, exist_ok=True)
        if self.prepare is not None:
            self.prepare(self)

        for attempt in range(1, LAUNCH_ATTEMPTS + 1):
            taken = threading.Event()
            try:
                self._launch(taken)
                return
            except Exception as error:
                log = self._driver_log_end()
                self._end_processes()
                if taken.is_set() and attempt < LAUNCH_ATTEMPTS:
                    continue
                self.stop()
                if isinstance(error, DriverCommandTimeout):
                    raise DriverCommandTimeout(f"{error}\nWebKitWebDriver's log, its end:\n{log}") from None
                raise

    def _launch(self, taken: threading.Event) -> None:
        """Starts WebKitWebDriver and, through it, the application. `taken` is set when a port
        that one of them was to listen on was taken by another program first: the launch then
        fails at once instead of waiting on it."""
        port = free_port()
        self._driver_log = self.root / "webdriver.log"
        log = open(self._driver_log, "wb")
        # WebKitWebDriver passes its own environment on to the application it launches.
        self._driver_process = subprocess.Popen([WEBDRIVER, f"--port={port}"], env=self.app_env(),
                                                stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        log.close()
        driver = self._driver_process

        def listening() -> bool:
            if driver.poll() is not None:
                taken.set()
                raise RuntimeError(f"WebKitWebDriver ended at its start:\n{self._driver_log_end()}")
            return self._port_open(port)
        wait_until(listening, timeout=10, message="WebKitWebDriver to listen", retry_errors=False)

        # The application reports a taken port and goes on without its inspector server, while
        # WebKitWebDriver waits on whatever listens there: that wait is cut short by ending it.
        launched = threading.Event()

        def watch() -> None:
            while not launched.wait(0.2):
                if driver.poll() is not None:  # its own port was another's: what answered was not it
                    taken.set()
                    return
                if INSPECTOR_PORT_TAKEN in self._driver_log_end():
                    taken.set()
                    try:
                        os.killpg(driver.pid, signal.SIGTERM)
                    except ProcessLookupError:
                        pass
                    return
        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()

        options = Options()
        options.binary_location = str(self.binary)
        options.add_argument("--automation")
        for a in self.args:
            options.add_argument(a)
        options.set_capability("browserName", APPLICATION_NAME)
        try:
            self.driver = webdriver.Remote(command_executor=driver_connection(port, self.command_timeout),
                                           options=options)
        finally:
            launched.set()
            watcher.join(timeout=5)
        self.driver.set_script_timeout(20)

    def _driver_log_end(self) -> str:
        try:
            return self._driver_log.read_text(errors="replace")[-3000:]
        except OSError:
            return ""

    def _end_processes(self) -> None:
        """Ends the application and WebKitWebDriver of a launch that failed; the session's
        folders stay for the next one."""
        keep, self.keep_root = self.keep_root, True
        try:
            self.stop()
        finally:
            self.keep_root = keep

    @staticmethod
    def _port_open(port: int) -> bool:
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            return s.connect_ex(("127.0.0.1", port)) == 0

    def stop(self) -> None:
        pid = self.app_pid()
        if self.driver is not None:
            try:
                self.driver.quit()
            except Exception:
                pass
            self.driver = None
        if pid:
            self._wait_or_kill(pid)
        if self._driver_process is not None:
            try:
                os.killpg(self._driver_process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self._driver_process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self._driver_process.pid, signal.SIGKILL)
                self._driver_process.wait(timeout=10)
            self._driver_process = None
        if self.root is not None and not self.keep_root:
            shutil.rmtree(self.root, ignore_errors=True)

    @staticmethod
    def _wait_or_kill(pid: int, timeout: float = 10) -> None:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not Path(f"/proc/{pid}").exists():
                return
            time.sleep(0.1)
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    # ---- the application process ----------------------------------------------------------
    def app_pid(self) -> Optional[int]:
        """The process id of the application that the driver launched."""
        if self._driver_process is None:
            return None
        binary = os.path.realpath(self.binary)
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                status = (entry / "status").read_text()
                ppid = int(next(l.split()[1] for l in status.splitlines() if l.startswith("PPid:")))
                if ppid == self._driver_process.pid and os.path.realpath(entry / "exe") == binary:
                    return int(entry.name)
            except (OSError, StopIteration, ValueError):
                continue
        return None

    def x_windows(self, only_visible: bool = True) -> list[tuple[str, str]]:
        """The application's X windows as (id, name), through xdotool."""
        pid = self.app_pid()
        if not pid:
            return []
        command = ["xdotool", "search"] + (["--onlyvisible"] if only_visible else []) + ["--pid", str(pid)]
        found = run_program(command).stdout.split()
        windows = []
        for wid in found:
            name = run_program(["xdotool", "getwindowname", wid]).stdout.strip()
            windows.append((wid, name))
        return windows

    def x_window_property(self, window_id: str, name: str) -> str:
        return run_program(["xprop", "-id", window_id, name]).stdout.strip()

    def launch_again(self, *args: str, timeout: float = 30) -> subprocess.CompletedProcess:
        """A second launch of the binary as a user would start it (not automated)."""
        return subprocess.run([str(self.binary), *args], env=self.app_env(), capture_output=True, text=True,
                              timeout=timeout, cwd=str(self.home))

    # ---- windows and pages ------------------------------------------------------------------
    def windows(self) -> list[dict]:
        """Every window handle with its page's address and title."""
        try:
            current = self.driver.current_window_handle
        except WebDriverException:  # the current window was closed
            current = None
        found = []
        for handle in self.driver.window_handles:
            self.driver.switch_to.window(handle)
            found.append({"handle": handle, "url": self.driver.current_url, "title": self.driver.title})
        if current in self.driver.window_handles:
            self.driver.switch_to.window(current)
        return found

    def switch_to(self, predicate: Callable[[dict], bool], timeout: float = 15) -> dict:
        """Switches to the first window whose {handle, url, title} satisfies `predicate`."""
        def find():
            for window in self.windows():
                if predicate(window):
                    self.driver.switch_to.window(window["handle"])
                    return window
            return None
        return wait_until(find, timeout=timeout, message="a matching window")

    def switch_to_label(self, label: str, timeout: float = 15) -> dict:
        """Switches to a window by its label. The local settings window is the one that shows
        an embedded page; other labels need a predicate of their own (see `switch_to`)."""
        if label == "settings":
            return self.switch_to(lambda w: w["url"].startswith(LOCAL_ORIGIN + "/"), timeout)
        raise ValueError(f"no way to recognise window {label!r}; use switch_to() with a predicate")

    def wait_for_page(self, timeout: float = 15) -> None:
        """Waits until the current page has loaded and the page interface is there."""
        wait_until(lambda: self.driver.execute_script(
            "return document.readyState === 'complete' && !!window.__ZANO__"), timeout=timeout,
            message="the page to load")

    def invoke(self, command: str, args: Optional[dict] = None) -> Invocation:
        """Calls `command` through the page interface of the current window's page."""
        result = self.driver.execute_async_script(
            """
            const [command, args, done] = arguments;
            window.__ZANO__.core.invoke(command, args).then(
              (value) => done({ok: true, value}),
              (error) => done({ok: false, error: String(error)}));
            """, command, args or {})
        return Invocation(ok=result["ok"], value=result.get("value"), error=result.get("error"))

    def count_refreshes(self) -> None:
        """Counts, in the current page, each refresh of the desktop state that the running
        instance makes when a later launch hands over to it (read with `refreshes`)."""
        self.driver.execute_script(
            "window.__refreshes = 0; window.refreshDesktopState = () => { window.__refreshes += 1; };")

    def refreshes(self) -> int:
        return self.driver.execute_script("return window.__refreshes")

    # ---- pictures -----------------------------------------------------------------------------
    def screenshot(self, name: str) -> tuple[Path, Path]:
        """The current page as the driver sees it, and the whole X screen."""
        page = self.artifacts / f"{name}-page.png"
        screen = self.artifacts / f"{name}-screen.png"
        # WebKitGTK answers a screenshot with the next update its view presents. The embedded
        # pages are drawn without compositing, where an update is sent only when something was
        # repainted: a still page (no caret, no animation) would keep the command waiting until
        # it repaints for some reason of its own. A transparent pixel that changes colour each
        # frame while the command waits gives it that repaint, and no visible change.
        self.driver.execute_script(REPAINT_PULSE_START)
        try:
            shot = self.driver.get_screenshot_as_base64()
        except DriverCommandTimeout as error:
            # A view whose window is off screen (unmapped) paints nothing at all.
            raise DriverCommandTimeout(f"{error}; the page's window off screen? the application's "
                                       f"visible windows: {self.x_windows()}") from None
        finally:
            try:
                self.driver.execute_script(REPAINT_PULSE_STOP)
            except WebDriverException:
                pass
        page.write_bytes(base64.b64decode(shot))
        run_program(["import", "-window", "root", str(screen)])
        return page, screen

    def driver_log(self) -> str:
        return self._driver_log.read_text(errors="replace") if self._driver_log and self._driver_log.exists() else ""
