"""A stand-in ZANO server on 127.0.0.1 over HTTPS, for the end-to-end tests of the local page.

It answers the discovery request ("/mobile/setup/") with the document the test sets, and
every other path with a small HTML page, so that the same server can be probed, stored and
opened as the platform. Its certificate, for 127.0.0.1 and localhost, is issued at run time
by the tests' authority (tests/fixtures/test-ca.pem): the probe of the test build trusts it,
the release build does not.

The same server answers as "localhost", which is another origin for the pages of 127.0.0.1.
"""

from __future__ import annotations

import json
import os
import ssl
import subprocess
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import urlsplit

from harness import SOURCE_DIR

FIXTURES = SOURCE_DIR / "tests" / "fixtures"
SYSTEM_BUNDLE = Path("/etc/ssl/certs/ca-certificates.crt")
DISCOVERY_PATH = "/mobile/setup/"
HEALTHY = {"service": "zano-web", "reachable": True, "backend_reachable": True}


def issue_certificate(directory: Path) -> tuple[Path, Path]:
    """A leaf certificate for 127.0.0.1 and localhost, signed by the tests' authority."""
    key, csr, cert, ext = (directory / n for n in ("site.key", "site.csr", "site.pem", "site.ext"))
    ext.write_text("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                   "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n")
    subprocess.run(["openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", str(key), "-out", str(csr), "-subj", "/CN=localhost"], check=True, capture_output=True)
    subprocess.run(["openssl", "x509", "-req", "-in", str(csr), "-CA", str(FIXTURES / "test-ca.pem"),
                    "-CAkey", str(FIXTURES / "test-ca.key"), "-set_serial", str(int.from_bytes(os.urandom(8), "big")),
                    "-days", "7", "-sha256", "-extfile", str(ext), "-out", str(cert)], check=True, capture_output=True)
    return cert, key


class ZanoSite:
    """The server: `discovery` is the JSON document of the discovery path (status 200)."""

    def __init__(self, directory: Path):
        cert, key = issue_certificate(directory)
        self.discovery: object = dict(HEALTHY)
        self.requests: list[dict] = []  # {"host", "path", "query", "headers"}
        self._lock = threading.Lock()
        site = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                parts = urlsplit(self.path)
                with site._lock:
                    site.requests.append({"host": (self.headers.get("Host") or "").split(":")[0],
                                          "path": parts.path, "query": parts.query,
                                          "headers": {k.lower(): v for k, v in self.headers.items()}})
                if parts.path == DISCOVERY_PATH:
                    self._answer("application/json", json.dumps(site.discovery).encode())
                else:
                    self._answer("text/html; charset=utf-8", site.page(parts.path).encode())

            def _answer(self, content_type: str, body: bytes):
                self.send_response(200)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        self.origin = f"https://127.0.0.1:{self.port}"
        self.other = f"https://localhost:{self.port}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def page(self, path: str) -> str:
        """The platform's stand-in pages: every page but the frame holds a frame of the other origin."""
        if path == "/frame/":
            return "<!doctype html><html><head><meta charset='utf-8'><title>Cadre</title></head><body>cadre</body></html>"
        return (f"<!doctype html><html><head><meta charset='utf-8'><title>Plateforme</title></head><body>"
                f"<nav class='navbar-top'><a href='/'>ZANO</a></nav><h1>Plateforme de test</h1>"
                f"<iframe id='frame' src='{self.other}/frame/' width='300' height='80'></iframe></body></html>")

    def seen(self, path: str) -> list[dict]:
        with self._lock:
            return [r for r in self.requests if r["path"] == path]

    def close(self) -> None:
        self.httpd.shutdown()
        self.httpd.server_close()


def private_trust_available() -> bool:
    try:
        return subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode == 0
    except FileNotFoundError:
        return False


def webdriver_trusting_the_tests_authority(directory: Path, webdriver: str) -> Path:
    """A WebKitWebDriver launcher whose application's WebKit trusts the tests' authority.

    WebKitGTK checks certificates against the system's trust file, which it reads through
    GnuTLS and no environment variable. The launcher runs WebKitWebDriver (and so the
    application) in a private mount namespace where that one file is the public bundle plus
    the tests' authority; nothing changes outside. The probe never reads that file.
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
