"""A table database on loopback for the web-mode tests: an HTTP server (http.server in a thread)
on 127.0.0.N that answers POSTs with scripted replies and records every request (path and the
decoded JSON body). A reply can be JSON, a raw body (an HTML page), an HTTP status of choice, or a
hang longer than the client's time-out."""

import json
import os
import subprocess
import sys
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


def run_table_selftest(folder, base, conf):
    """Runs the table module's self-test (python -m quelvor.qrndev.calibstore) in folder, with
    conf as its logging.conf there and the table database at base; gives the finished process
    (stdout and stderr as text)."""
    (folder / "logging.conf").write_text(conf)
    env = {k: v for k, v in os.environ.items() if k != "PYTHONUNBUFFERED"}
    env["MONGO_DB_API_URL"] = base
    return subprocess.run(
        [sys.executable, "-m", "quelvor.qrndev.calibstore"],
        cwd=folder,
        env=env,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        timeout=60,
    )


def closed_port_base():
    """A base address on loopback where nothing listens."""
    import socket

    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return f"http://127.0.0.1:{port}/api/db"


# ---- replies of many small values, read in a child interpreter ---------------------------------


def small_value_bodies(size):
    """Reply bodies of about ``size`` bytes each that hold only small values, where the decoded
    reply takes many times the body's size: zeros, empty lists, short strings."""
    return {
        "zeros": b"[" + b",".join([b"0"] * ((size - 1) // 2)) + b"]",
        "empty-lists": b"[" + b",".join([b"[]"] * ((size - 1) // 3)) + b"]",
        "short-strings": b"[" + b",".join([b'"abc"'] * ((size - 1) // 6)) + b"]",
    }


def serve_bodies(bodies):
    """A table database on loopback whose table ``kind`` answers every request with
    ``bodies[kind]`` and whose table "small" answers ``[0]``. Stop it with ``stop()``."""
    server = TableDbServer()

    def reply(path, body):
        table = path.split("/")[-3]
        return {"raw": bodies[table] if table in bodies else b"[0]"}

    server.default = reply
    return server.start()


_READ_IN_CHILD = """
    import json, time
    BASE = {base!r}

    def peak_kib():
        # The peak RSS of this process's own memory (getrusage's figure also holds the peak of
        # the process that started this one).
        with open("/proc/self/status") as status:
            return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))

    if {side!r} == "library":
        from quelvor.db.recordclient import DBQueryer

        def read(table):
            return DBQueryer(table).queryDB({{"q": 1}})
    else:
        import urllib.request

        def read(table):
            request = urllib.request.Request(
                BASE + "/" + table + "/table/getData", data=b'{{"q": 1}}',
                headers={{"Content-Type": "application/json"}})
            with urllib.request.urlopen(request, timeout=10) as reply:
                return json.loads(reply.read())

    read("small")
    try:  # the peak from here on: what came before (imports, the first request) is over
        with open("/proc/self/clear_refs", "w") as refs:
            refs.write("5")
    except OSError:
        pass
    before = peak_kib()
    value = read({kind!r})
    grown = peak_kib() - before
    if not isinstance(value, list):
        raise SystemExit("no list: %r" % (value[:200],))
    items = len(value)
    del value
    times = []
    for _ in range({calls}):
        start = time.perf_counter()
        value = read({kind!r})
        times.append(time.perf_counter() - start)
        del value
    print("RESULT " + json.dumps({{"grown_kib": grown, "items": items, "times": times}}))
"""


def read_in_child(base, kind, side, calls=0, env=None):
    """Reads table ``kind`` of the database at ``base`` in a fresh interpreter, with the library
    (side "library") or with urllib and json.loads (side "json"). Gives the growth of the
    child's peak memory (RSS, KiB) over its first large read, the number of items read, and the
    times of ``calls`` more reads."""
    from sim.child import run_child

    script = _READ_IN_CHILD.format(base=base, kind=kind, side=side, calls=calls)
    run = run_child(script, env={"MONGO_DB_API_URL": base, **(env or {})})
    if run.code != 0:
        raise RuntimeError(f"child reading {kind} ({side}) failed: {run.out}{run.err}")
    line = next(line for line in run.out.splitlines() if line.startswith("RESULT "))
    return json.loads(line[len("RESULT ") :])
