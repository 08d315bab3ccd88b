#!/usr/bin/python3
"""Round trip of `desktop_state` from the local page to the native side and back, in the real
application, beside baselines measured in the same page during the same run:

  desktop_state        the command through the page interface: the bridge, the guard, the
                       settings copy, the window lookup, the answer and its arrival as an object
  unknown command      a name the dispatcher does not know: the same bridge and rejection path,
                       with no command body
  core:app|name        the layer's own trivial command, admitted by its permission table
  page only            a MessageChannel round trip inside the page: no native side at all

The calls run inside the page, awaited one after another. WebKitGTK gives pages a clock of
1 ms resolution, so the calls are timed in batches (performance.now() before and after a batch
of consecutive calls) and each batch gives the mean time of its calls; the figures below are
the median, the 10th and the 90th percentile of those batch means, and the overall mean. The
series are interleaved batch by batch, in a rotating order, so that a change of load during
the run weighs on all of them alike.

Run by hand (needs an X display and WebKitWebDriver):
  /usr/bin/python3 bench/commands_roundtrip/run.py --build <build dir> [--calls 2000] [--batch 20]
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import sys
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "tests" / "e2e"))

from harness import ZanoSession  # noqa: E402

GOAL_MS = 1.0

SERIES = """
    const invoke = window.__ZANO__.core.invoke;
    const channel = new MessageChannel();
    let pending = null;
    channel.port2.onmessage = () => pending();
    window.__bench = {
      'desktop_state': () => invoke('desktop_state'),
      'unknown command': () => invoke('no_such_command').then(() => { throw new Error('admitted'); }, () => null),
      'core:app|name': () => invoke('core:app|name'),
      'page only': () => new Promise((resolve) => { pending = resolve; channel.port1.postMessage(null); }),
    };
"""

RUN = """
    const [names, batches, size, warmup, done] = arguments;
    (async () => {
      const bench = window.__bench;
      for (const name of names) for (let i = 0; i < warmup; i++) await bench[name]();
      const times = Object.fromEntries(names.map((n) => [n, []]));
      for (let b = 0; b < batches; b++) {
        for (let k = 0; k < names.length; k++) {
          const name = names[(b + k) % names.length];
          const call = bench[name];
          const start = performance.now();
          for (let i = 0; i < size; i++) await call();
          times[name].push((performance.now() - start) / size);
        }
      }
      // The clock's step, as the page sees it.
      let step = Infinity, last = performance.now();
      for (let i = 0; i < 1e6 && step === Infinity; i++) {
        const now = performance.now();
        if (now !== last) step = now - last;
        last = now;
      }
      const state = await window.__ZANO__.core.invoke('desktop_state');
      done({times, step, answer_bytes: JSON.stringify(state).length, servers: state.servers.length});
    })().catch((e) => done({error: String(e)}));
"""


def settings_with(count: int):
    servers = [{"url": f"https://serveur-{i}.zano.example/", "label": f"Serveur {i} — établissement",
                "last_ok": 1700000000 + i, "last_latency_ms": 20 + i, "last_opened": 1700000000}
               for i in range(count)]

    def prepare(session: ZanoSession) -> None:
        session.config_dir.mkdir(parents=True)
        (session.config_dir / "desktop-settings.json").write_text(json.dumps({
            "version": 1, "active": servers[0]["url"] if servers else "", "auto_open": False,
            "servers": servers}, ensure_ascii=False))
    return prepare


def percentile(values: list[float], q: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=Path, default=SOURCE / "build", help="build directory holding zano-desktop")
    parser.add_argument("--binary", type=Path, help="the application to measure (default: <build>/zano-desktop)")
    parser.add_argument("--calls", type=int, default=2000, help="calls per series (at least 1000)")
    parser.add_argument("--batch", type=int, default=20, help="consecutive calls timed together")
    parser.add_argument("--servers", type=int, default=12, help="stored servers (12 is the most the settings keep)")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("needs an X display: set DISPLAY (for instance under Xvfb)", file=sys.stderr)
        return 2
    binary = args.binary or args.build / "zano-desktop"
    if not binary.exists():
        print(f"{binary} is missing: build zano-desktop first", file=sys.stderr)
        return 2
    calls = max(args.calls, 1000)
    batches = -(-calls // args.batch)

    with ZanoSession(binary=binary, prepare=settings_with(args.servers)) as zano:
        zano.switch_to_label("settings")
        zano.wait_for_page()
        zano.driver.set_script_timeout(600)
        zano.driver.execute_script(SERIES)
        names = ["desktop_state", "unknown command", "core:app|name", "page only"]
        result = zano.driver.execute_async_script(RUN, names, batches, args.batch, 200)
    if "error" in result:
        print(f"the run failed: {result['error']}", file=sys.stderr)
        return 1

    print(f"{binary}: {batches * args.batch} calls per series in batches of {args.batch}, "
          f"{result['servers']} stored servers, answer {result['answer_bytes']} bytes of JSON, "
          f"page clock step {result['step']:g} ms")
    print(f"{'series':<18}{'median ms':>11}{'p10 ms':>9}{'p90 ms':>9}{'mean ms':>9}")
    medians = {}
    for name in names:
        times = result["times"][name]
        medians[name] = statistics.median(times)
        print(f"{name:<18}{medians[name]:>11.3f}{percentile(times, 0.1):>9.3f}{percentile(times, 0.9):>9.3f}"
              f"{statistics.fmean(times):>9.3f}")
    own = medians["desktop_state"]
    print(f"desktop_state: {own - medians['unknown command']:+.3f} ms beside the unknown command's rejection, "
          f"{own - medians['page only']:+.3f} ms beside the page-only round trip")
    verdict = "met" if own <= GOAL_MS else "NOT met"
    print(f"goal: median round trip of desktop_state at most {GOAL_MS:g} ms: {verdict} ({own:.3f} ms)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
