"""HTTP servers on loopback that misbehave the way a hostile or broken server does, for the
limits of the library's HTTP client (the table database, the image download):

* ``silent``   -- takes the connection and the request, never answers;
* ``endless``  -- a 200 reply whose chunked body never ends;
* ``declared`` -- a 200 reply that declares a body of ``size`` bytes and sends it;
* ``trickle``  -- a 200 reply of ``size`` bytes, one byte every ``pause`` seconds.

Every connection ends when the client goes away, when the server stops, or after ``limit``
seconds at most, so a test never leaves traffic behind. ``requests`` counts the requests seen.

    server = HostileHttp("endless").start()
    ...  # point the client at server.url("/api/db")
    server.stop()
"""

from __future__ import annotations

import socket
import threading
import time


class HostileHttp:
    def __init__(self, mode: str, size: int = 1 << 20, pause: float = 0.2, limit: float = 30.0):
        if mode not in ("silent", "endless", "declared", "trickle"):
            raise ValueError(mode)
        self.mode, self.size, self.pause, self.limit = mode, size, pause, limit
        self.requests = 0
        self.sent = 0
        self._stop = threading.Event()
        self._listener = None
        self._threads: list[threading.Thread] = []

    def start(self) -> "HostileHttp":
        self._listener = socket.create_server(("127.0.0.1", 0))
        self._listener.settimeout(0.05)
        t = threading.Thread(target=self._accept, daemon=True)
        t.start()
        self._threads.append(t)
        return self

    def url(self, path: str = "/") -> str:
        return f"http://127.0.0.1:{self._listener.getsockname()[1]}{path}"

    def stop(self):
        self._stop.set()
        for t in self._threads:
            t.join(timeout=5)
        self._listener.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _accept(self):
        while not self._stop.is_set():
            try:
                conn, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            t = threading.Thread(target=self._serve, args=(conn,), daemon=True)
            t.start()
            self._threads.append(t)

    def _read_request(self, conn) -> bool:
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(65536)
            if not chunk:
                return False
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n"):
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":", 1)[1])
        while len(body) < length:
            chunk = conn.recv(65536)
            if not chunk:
                return False
            body += chunk
        self.requests += 1
        return True

    def _serve(self, conn: socket.socket):
        end = time.monotonic() + self.limit
        conn.settimeout(0.2)
        try:
            if not self._read_request(conn):
                return
            if self.mode == "silent":
                while not self._stop.is_set() and time.monotonic() < end:
                    try:
                        if not conn.recv(1):
                            return  # the client went away
                    except socket.timeout:
                        pass
                return
            if self.mode == "endless":
                conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
                piece = b"[1, 2, 3, 4, 5, 6, 7, 8]," * 2000
                chunk = b"%x\r\n%s\r\n" % (len(piece), piece)
                while not self._stop.is_set() and time.monotonic() < end:
                    conn.sendall(chunk)
                    self.sent += len(piece)
                return
            head = b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % self.size
            conn.sendall(head)
            if self.mode == "declared":
                piece = b"x" * 65536
                left = self.size
                while left > 0 and not self._stop.is_set() and time.monotonic() < end:
                    n = min(left, len(piece))
                    conn.sendall(piece[:n])
                    left -= n
                    self.sent += n
                return
            for _ in range(self.size):  # trickle
                if self._stop.is_set() or time.monotonic() >= end:
                    return
                conn.sendall(b"1")
                self.sent += 1
                time.sleep(self.pause)
        except OSError:
            return  # the client closed the link
        finally:
            conn.close()
