"""A private session bus for one test, with a stand-in notification service on it.

`DesktopBus` starts its own dbus-daemon and, on it, `desktop_bus.py serve`: a process that owns
the freedesktop notification service name, answers Notify like a real service, and records
every Notify call and every LauncherEntry "Update" signal as one JSON line in a file. The
application under test is given the bus's address; the machine's own bus is never touched.

The service can be told which capabilities it advertises (a service with "body-markup" reads
bodies as markup), to answer each call only after a delay (each Notify then records how many
were waiting for their answer, itself included), or never to answer at all.
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path

from harness import end_process, read_lines_until, wait_until

PYTHON = "/usr/bin/python3"  # Debian's Python, with the GObject bindings


class DesktopBus:
    def __init__(self, directory: Path, capabilities: tuple[str, ...] = ("body",), answer_after_ms: int = 0,
                 answers: bool = True):
        self.record = directory / "desktop-bus.jsonl"
        self._daemon = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
             f"--address=unix:path={directory / 'bus'}"],
            stdout=subprocess.PIPE)
        try:
            self.address = read_lines_until(self._daemon.stdout, lambda lines: lines, timeout=30,
                                            message="dbus-daemon to print its address")[0].strip()
        except TimeoutError:
            end_process(self._daemon)
            raise
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        behaviour = json.dumps({"capabilities": list(capabilities), "answer_after_ms": answer_after_ms,
                                "answers": answers})
        self._service = subprocess.Popen([PYTHON, __file__, "serve", str(self.record), behaviour], env=env)
        wait_until(lambda: self.record.exists(), timeout=15, message="the notification service to own its name")

    def events(self, kind: str | None = None) -> list[dict]:
        lines = self.record.read_text(encoding="utf-8").splitlines()
        events = [json.loads(line) for line in lines if line]
        return [e for e in events if kind is None or e["kind"] == kind]

    def close(self) -> None:
        for process in (self._service, self._daemon):
            end_process(process)


INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>
"""


def serve(record: Path, behaviour: dict) -> None:
    from gi.repository import Gio, GLib

    out = open(record.with_suffix(".tmp"), "a", encoding="utf-8", buffering=1)
    counter = [0]
    waiting: list = []  # calls not answered yet (kept forever by a service that never answers)

    def write(event: dict) -> None:
        out.write(json.dumps(event, ensure_ascii=False) + "\n")

    def answer(invocation, value) -> None:
        if not behaviour["answers"]:
            waiting.append(invocation)
            return
        if not behaviour["answer_after_ms"]:
            invocation.return_value(value)
            return
        waiting.append(invocation)

        def later():
            waiting.remove(invocation)
            invocation.return_value(value)
            return False
        GLib.timeout_add(behaviour["answer_after_ms"], later)

    def on_call(connection, sender, path, interface, method, parameters, invocation):
        if method == "Notify":
            app_name, replaces, icon, summary, body, actions, hints, timeout = parameters.unpack()
            counter[0] += 1
            write({"kind": "notify", "app_name": app_name, "icon": icon, "summary": summary, "body": body,
                   "hints": {k: v for k, v in hints.items() if isinstance(v, (str, int, bool))},
                   "waiting": len(waiting) + 1})
            answer(invocation, GLib.Variant("(u)", (counter[0],)))
        elif method == "GetCapabilities":
            write({"kind": "capabilities", "waiting": len(waiting) + 1})
            answer(invocation, GLib.Variant("(as)", (behaviour["capabilities"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("tests", "zano", "1", "1.2")))
        else:
            invocation.return_value(None)

    def on_launcher(connection, sender, path, interface, signal, parameters):
        app_uri, properties = parameters.unpack()
        write({"kind": "launcher", "app_uri": app_uri, **properties})

    def on_bus(connection, name):
        node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
        connection.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_call, None, None)
        connection.signal_subscribe(None, "com.canonical.Unity.LauncherEntry", "Update", None, None,
                                    Gio.DBusSignalFlags.NONE, on_launcher)

    def on_name(connection, name):
        # The record file appears once the service can be reached: that is the ready signal.
        out.flush()
        os.rename(record.with_suffix(".tmp"), record)

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
                     on_bus, on_name, lambda *_: sys.exit(1))
    GLib.MainLoop().run()


if __name__ == "__main__" and sys.argv[1:2] == ["serve"]:
    serve(Path(sys.argv[2]), json.loads(sys.argv[3]) if len(sys.argv) > 3 else
          {"capabilities": ["body"], "answer_after_ms": 0, "answers": True})
