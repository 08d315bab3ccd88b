#!/usr/bin/python3
"""Start-up bench: zano-desktop against a bare WebKitGTK window loading the same page.

For each program, N runs (alternating, each in a fresh temporary home): the time from exec
to the line the program prints on standard error when its first page's load has finished
(zano-desktop as bench/startup/startup_zano_desktop, the application with the tests' page-load
observer, prints it when ZANO_REPORT_PAGE_LOAD is set), and the peak resident
memory (VmHWM) of the program and of its whole process tree (WebKit's web and network
processes included), read one second after the load. Prints the medians and the ratios
zano-desktop / bare. Needs an X display (DISPLAY).
"""

from __future__ import annotations

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]


def tree(pid: int) -> list[int]:
    """`pid` and all its descendants."""
    children: dict[int, list[int]] = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                ppid = int(next(l.split()[1] for l in (entry / "status").read_text().splitlines()
                                if l.startswith("PPid:")))
                children.setdefault(ppid, []).append(int(entry.name))
            except (OSError, StopIteration, ValueError):
                pass
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def peak_kib(pid: int) -> int:
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def run_once(command: list[str], marker: str, timeout: float) -> tuple[float, int, int]:
    root = Path(tempfile.mkdtemp(prefix="zano-bench-"))
    env = dict(os.environ)
    for name in ("home", "config", "data", "cache", "runtime"):
        (root / name).mkdir(mode=0o700)
    env.update({"HOME": str(root / "home"), "XDG_CONFIG_HOME": str(root / "config"),
                "XDG_DATA_HOME": str(root / "data"), "XDG_CACHE_HOME": str(root / "cache"),
                "XDG_RUNTIME_DIR": str(root / "runtime"), "ZANO_REPORT_PAGE_LOAD": "1", "NO_AT_BRIDGE": "1"})
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               start_new_session=True, text=True)
    try:
        deadline = start + timeout
        elapsed = None
        for line in process.stderr:
            if marker in line:
                elapsed = time.monotonic() - start
                break
            if time.monotonic() > deadline:
                break
        if elapsed is None:
            raise RuntimeError(f"{command[0]} did not report its page load")
        time.sleep(1.0)
        pids = tree(process.pid)
        own = peak_kib(process.pid)
        total = sum(peak_kib(p) for p in pids)
        return elapsed, own, total
    finally:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        shutil.rmtree(root, ignore_errors=True)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, default=SOURCE / "build")
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--timeout", type=float, default=30)
    options = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        raise SystemExit("DISPLAY is not set: run under Xvfb (e.g. xvfb-run -a)")
    if options.runs < 10:
        raise SystemExit("at least 10 runs each")

    programs = {
        "zano-desktop": ([str(options.build / "bench/startup/startup_zano_desktop")],
                         "zano: page loaded in window settings"),
        "bare webview": ([str(options.build / "bench/startup/startup_bare_webview"), str(SOURCE / "webui")],
                         "bare: page loaded"),
    }
    results = {name: [] for name in programs}
    run_once(*programs["bare webview"], options.timeout)  # warms the disk cache for both
    for _ in range(options.runs):
        for name, (command, marker) in programs.items():
            results[name].append(run_once(command, marker, options.timeout))

    def medians(name):
        samples = results[name]
        return (statistics.median(s[0] for s in samples), statistics.median(s[1] for s in samples),
                statistics.median(s[2] for s in samples))

    print(f"{'program':<14} {'to load (ms)':>13} {'peak RSS (MiB)':>15} {'tree peak RSS (MiB)':>20}   "
          f"(medians of {options.runs} runs)")
    for name in programs:
        t, own, total = medians(name)
        print(f"{name:<14} {t * 1000:>13.0f} {own / 1024:>15.1f} {total / 1024:>20.1f}")
    zt, zo, ztot = medians("zano-desktop")
    bt, bo, btot = medians("bare webview")
    print(f"{'ratio':<14} {zt / bt:>13.2f} {zo / bo:>15.2f} {ztot / btot:>20.2f}")


if __name__ == "__main__":
    main()
