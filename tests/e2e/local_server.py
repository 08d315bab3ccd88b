"""Plain HTTP servers on 127.0.0.1 that serve pages given as text, for the backend tests."""

from __future__ import annotations

import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Site:
    """One origin: http://<host>:<port>, serving `pages` (path -> (content type, body, headers))."""

    def __init__(self, host_name: str = "127.0.0.1"):
        self.pages: dict[str, tuple[str, bytes, dict[str, str]]] = {}
        self.redirects: dict[str, tuple[int, str]] = {}
        self.requests: list[str] = []
        # Seconds a path's answer waits before it starts.
        self.delays: dict[str, float] = {}
        # TCP connections accepted, an empty one (a preconnection) included.
        self.connections = 0
        site = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                site.requests.append(self.path)
                path = self.path.split("?")[0]
                if path in site.delays:
                    time.sleep(site.delays[path])
                if path in site.redirects:
                    status, location = site.redirects[path]
                    self.send_response(status)
                    self.send_header("Location", location)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                page = site.pages.get(path)
                if page is None:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                content_type, body, headers = page
                self.send_response(200)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                for name, value in headers.items():
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length") or 0))
                self.do_GET()

            def log_message(self, *args):
                pass

        class Server(ThreadingHTTPServer):
            daemon_threads = True

            def get_request(self):
                connection, address = super().get_request()
                site.connections += 1
                return connection, address

        self.server = Server(("127.0.0.1", 0), Handler)
        self.origin = f"http://{host_name}:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def page(self, path: str, html: str) -> str:
        self.pages[path] = ("text/html; charset=utf-8", html.encode(), {})
        return self.origin + path

    def redirect(self, path: str, status: int, location: str) -> str:
        self.redirects[path] = (status, location)
        return self.origin + path

    def file(self, path: str, body: bytes, name: str) -> str:
        self.pages[path] = ("application/octet-stream", body, {"Content-Disposition": f'attachment; filename="{name}"'})
        return self.origin + path

    def close(self) -> None:
        self.server.shutdown()
        self.server.server_close()

    def __enter__(self) -> "Site":
        return self

    def __exit__(self, *exc) -> None:
        self.close()
