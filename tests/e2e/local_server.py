"""Plain HTTP servers on 127.0.0.1 that serve pages given as text, for the backend tests."""

from __future__ import annotations

import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Site:
    """One origin: http://<host>:<port>, serving `pages` (path -> (content type, body, headers))."""

    def __init__(self, host_name: str = "127.0.0.1"):
        self.pages: dict[str, tuple[str, bytes, dict[str, str]]] = {}
        self.requests: list[str] = []
        site = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                site.requests.append(self.path)
                page = site.pages.get(self.path.split("?")[0])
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

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = f"http://{host_name}:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def page(self, path: str, html: str) -> str:
        self.pages[path] = ("text/html; charset=utf-8", html.encode(), {})
        return self.origin + path

    def file(self, path: str, body: bytes, name: str) -> str:
        self.pages[path] = ("application/octet-stream", body, {"Content-Disposition": f'attachment; filename="{name}"'})
        return self.origin + path

    def close(self) -> None:
        self.server.shutdown()
        self.server.server_close()
