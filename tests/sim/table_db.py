"""A table database on loopback for the web-mode tests: an HTTP server (http.server in a thread)
on 127.0.0.N that answers POSTs with scripted replies and records every request (path and the
decoded JSON body). A reply can be JSON, a raw body (an HTML page), an HTTP status of choice, or a
hang longer than the client's time-out."""

import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest


class TableDbServer:
    def __init__(self):
        self.requests = []  # (path, body) in arrival order
        self.replies = []  # queued replies, used first
        self.default = None  # reply when the queue is empty: callable(path, body) or a reply
        self.hang = threading.Event()
        self._server = None
        self._thread = None

    # ---- replies: dict(json=..., status=200, raw=None, hang=False) ----
    def reply(self, **kw):
        self.replies.append(kw)

    def ok(self, data):
        self.reply(json={"code": 0, "data": data})

    @property
    def base(self):
        host, port = self._server.server_address[:2]
        return f"http://{host}:{port}/api/db"

    def start(self):
        owner = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_POST(self):
                length = int(self.headers.get("Content-Length", 0))
                raw = self.rfile.read(length)
                try:
                    body = json.loads(raw)
                except ValueError:
                    body = raw
                owner.requests.append((self.path, body))
                if owner.replies:
                    spec = owner.replies.pop(0)
                elif callable(owner.default):
                    spec = owner.default(self.path, body)
                else:
                    spec = owner.default or {"json": {"code": 1, "message": "no reply scripted"}}
                if spec.get("hang"):
                    owner.hang.wait(30)
                    return
                payload = spec["raw"] if "raw" in spec else json.dumps(spec["json"]).encode()
                self.send_response(spec.get("status", 200))
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.write(payload)

        last = None
        for n in range(20, 250):
            try:
                self._server = ThreadingHTTPServer((f"127.0.0.{n}", 0), Handler)
                break
            except OSError as e:
                last = e
        else:
            raise last
        self._server.daemon_threads = True
        self._thread = threading.Thread(
            target=self._server.serve_forever, kwargs={"poll_interval": 0.02}, daemon=True
        )
        self._thread.start()
        return self

    def stop(self):
        self.hang.set()
        self._server.shutdown()
        self._server.server_close()

    def paths(self):
        return [p for p, _ in self.requests]

    def bodies(self):
        return [b for _, b in self.requests]


@pytest.fixture
def table_db(monkeypatch):
    """A running table database; MONGO_DB_API_URL points at it."""
    server = TableDbServer().start()
    monkeypatch.setenv("MONGO_DB_API_URL", server.base)
    yield server
    server.stop()


def closed_port_base():
    """A base address on loopback where nothing listens."""
    import socket

    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return f"http://127.0.0.1:{port}/api/db"
