"""A stand-in ZANO server on 127.0.0.1 over HTTPS, for the end-to-end tests of the real application.

Its certificate, for 127.0.0.1 and localhost, is issued at run time by the tests' authority
(tests/fixtures/test-ca.pem, name-constrained to loopback addresses and "localhost"): the probe
of the test build trusts it, the release build does not. The same server answers as
"localhost", which is another origin for the pages of 127.0.0.1.

What it serves is a page set given to it: by default the discovery document
("/mobile/setup/") and, on every other path, a small platform page, so that the same server
can be probed, stored and opened as the platform. Every request is logged, with its headers.

WebKit is made to trust the tests' authority by `webdriver_trusting_the_tests_authority`.
"""

from __future__ import annotations

import json
import os
import ssl
import subprocess
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from typing import Callable, NamedTuple
from urllib.parse import urlsplit

from harness import SOURCE_DIR

FIXTURES = SOURCE_DIR / "tests" / "fixtures"
SYSTEM_BUNDLE = Path("/etc/ssl/certs/ca-certificates.crt")
DISCOVERY_PATH = "/mobile/setup/"
HEALTHY = {"service": "zano-web", "reachable": True, "backend_reachable": True}
HTML = "text/html; charset=utf-8"


def issue_certificate(directory: Path) -> tuple[Path, Path]:
    """A leaf certificate for 127.0.0.1 and localhost, signed by the tests' authority."""
    key, csr, cert, ext = (directory / n for n in ("site.key", "site.csr", "site.pem", "site.ext"))
    ext.write_text("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                   "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n")
    subprocess.run(["openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", str(key), "-out", str(csr), "-subj", "/CN=localhost"], check=True, capture_output=True, timeout=60)
    subprocess.run(["openssl", "x509", "-req", "-in", str(csr), "-CA", str(FIXTURES / "test-ca.pem"),
                    "-CAkey", str(FIXTURES / "test-ca.key"), "-set_serial", str(int.from_bytes(os.urandom(8), "big")),
                    "-days", "7", "-sha256", "-extfile", str(ext), "-out", str(cert)], check=True, capture_output=True,
                   timeout=60)
    return cert, key


def html_page(title: str, body: str, head: str = "") -> str:
    return (f"<!doctype html><html><head><meta charset='utf-8'><title>{title}</title>{head}</head>"
            f"<body>{body}</body></html>")


class Request(NamedTuple):
    """One request as the server saw it. Its fields read by position or by name
    (`request[2]`, `request["query"]`, `request.query`)."""
    host: str
    path: str
    query: str
    headers: dict[str, str]  # names in lower case
    method: str = "GET"
    body: bytes = b""

    def __getitem__(self, key):
        return getattr(self, key) if isinstance(key, str) else tuple.__getitem__(self, key)


class Answer(NamedTuple):
    status: int
    content_type: str
    body: str | bytes
    headers: tuple[tuple[str, str], ...] = ()
    # Ends the connection after this many bytes of the body, though the whole length was
    # announced: a server that fails mid-body.
    cut: int | None = None
    # With `cut`: before ending the connection, waits (at most 60 s) until this is set, as a
    # server in the middle of a long answer.
    hold: threading.Event | None = None


def redirect(status: int, location: str) -> Answer:
    return Answer(status, HTML, "", (("Location", location),))


# A page set: what the site answers for a path (the query left out).
Pages = Callable[["ZanoSite", str], Answer]


def discovery_and_platform(site: "ZanoSite", path: str) -> Answer:
    """The default page set: the discovery document (`site.discovery`) and, on every other
    path, the platform's stand-in page, which holds a frame of the other origin."""
    if path == DISCOVERY_PATH:
        return Answer(200, "application/json", json.dumps(site.discovery))
    if path == "/frame/":
        return Answer(200, HTML, html_page("Cadre", "cadre"))
    return Answer(200, HTML, html_page("Plateforme", (
        f"<nav class='navbar-top'><a href='/'>ZANO</a></nav><h1>Plateforme de test</h1>"
        f"<iframe id='frame' src='{site.other}/frame/' width='300' height='80'></iframe>")))


class ZanoSite:
    """The server, answering GET requests from `pages`; `discovery` is the JSON document that
    the default page set serves on the discovery path."""

    def __init__(self, directory: Path, pages: Pages = discovery_and_platform):
        cert, key = issue_certificate(directory)
        self.pages = pages
        self.discovery: object = dict(HEALTHY)
        self.requests: list[Request] = []
        # TCP connections accepted, an empty one (a preconnection) included.
        self.connections = 0
        self._lock = threading.Lock()
        site = self

        class Handler(BaseHTTPRequestHandler):
            def answer(self, method: str):
                parts = urlsplit(self.path)
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                with site._lock:
                    site.requests.append(Request(host=(self.headers.get("Host") or "").split(":")[0],
                                                 path=parts.path, query=parts.query,
                                                 headers={k.lower(): v for k, v in self.headers.items()},
                                                 method=method, body=body))
                answer = site.pages(site, parts.path)
                content = answer.body if isinstance(answer.body, bytes) else answer.body.encode()
                self.send_response(answer.status)
                self.send_header("Content-Type", answer.content_type)
                self.send_header("Content-Length", str(len(content)))
                for name, value in answer.headers:
                    self.send_header(name, value)
                self.end_headers()
                if answer.cut is not None:
                    self.wfile.write(content[:answer.cut])
                    self.wfile.flush()
                    if answer.hold is not None:
                        answer.hold.wait(60)
                    self.close_connection = True
                    return
                self.wfile.write(content)

            def do_GET(self):
                self.answer("GET")

            def do_POST(self):
                self.answer("POST")

            def log_message(self, *args):
                pass

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)

        class Server(ThreadingHTTPServer):
            daemon_threads = True

            def get_request(self):
                connection, address = super().get_request()
                with site._lock:
                    site.connections += 1
                return connection, address

            def finish_request(self, request, client_address):
                # The handshake happens in the connection's own thread, so a client that
                # connects and stays silent holds up nobody else.
                request.settimeout(15)
                try:
                    secure = context.wrap_socket(request, server_side=True)
                except (ssl.SSLError, OSError):
                    return
                try:
                    Handler(secure, client_address, self)
                finally:
                    secure.close()

        self.httpd = Server(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        self.origin = f"https://127.0.0.1:{self.port}"
        self.other = f"https://localhost:{self.port}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def seen(self, path: str) -> list[Request]:
        with self._lock:
            return [r for r in self.requests if r.path == path]

    def close(self) -> None:
        self.httpd.shutdown()
        self.httpd.server_close()

    def __enter__(self) -> "ZanoSite":
        return self

    def __exit__(self, *exc) -> None:
        self.close()


def private_trust_available() -> bool:
    try:
        return subprocess.run(["unshare", "--mount", "true"], capture_output=True, timeout=30).returncode == 0
    except FileNotFoundError:
        return False


def webdriver_trusting_the_tests_authority(directory: Path, webdriver: str) -> Path:
    """A WebKitWebDriver launcher whose application's WebKit trusts the tests' authority.

    WebKitGTK checks certificates against the system's trust file, which it reads through
    GnuTLS and no environment variable. The launcher runs WebKitWebDriver (and so the
    application) in a private mount namespace where that one file is the public bundle plus
    the tests' authority; nothing changes outside, and the application carries no test
    switch. The probe never reads that file.
    """
    bundle = directory / "ca-certificates.crt"
    bundle.write_bytes(SYSTEM_BUNDLE.read_bytes() + b"\n" + (FIXTURES / "test-ca.pem").read_bytes())
    launcher = directory / "webdriver-with-test-roots"
    launcher.write_text(
        "#!/bin/sh\n"
        f"exec unshare --mount --propagation private sh -c "
        f"'mount --bind \"$0\" {SYSTEM_BUNDLE} && exec \"$@\"' '{bundle}' '{webdriver}' \"$@\"\n")
    launcher.chmod(0o755)
    return launcher
