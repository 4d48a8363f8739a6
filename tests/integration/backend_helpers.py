"""Helpers for tests that use the reference backend: start it on a free port and stop it by
its pid, log in over HTTP, and a minimal WebSocket client (masked frames, as RFC 6455 asks
of a client) that reads frames one at a time with a time limit."""

import base64
import http.client
import json
import os
import select
import signal
import socket
import struct
import subprocess
import tempfile
import time
from pathlib import Path

from conftest import stop_process
from ws_wire import accept_for, frame

REPO = Path(__file__).resolve().parents[2]
BACKEND_DIR = REPO / "reference-backend"
BACKEND = BACKEND_DIR / "backend.py"
PYTHON = "/usr/bin/python3"

USERNAME = "tester"
PASSWORD = "s3cret-\"quoted\"-<&>"


def backend_env(extra=None, login=True):
    env = {k: v for k, v in os.environ.items() if not k.startswith("MDP_BACKEND_")}
    if login:
        env["MDP_BACKEND_USERNAME"] = USERNAME
        env["MDP_BACKEND_PASSWORD"] = PASSWORD
    env.update(extra or {})
    return env


class Backend:
    """The reference backend as a process, on a port of its own choosing; `launcher` starts it
    in place of the repository's copy (a packaged one, say)."""

    def __init__(self, redis_addr, args=(), env=None, login=True, launcher=None):
        start = [str(launcher)] if launcher else [PYTHON, str(BACKEND)]
        self.cmd = [*start, "--port", "0", "--redis", redis_addr, *args]
        self.env = backend_env(env, login)
        self.proc = None
        self.port = None
        self.stderr_file = tempfile.TemporaryFile()

    def start(self, timeout=10):
        self.proc = subprocess.Popen(self.cmd, env=self.env, stdout=subprocess.PIPE,
                                     stderr=self.stderr_file, stdin=subprocess.DEVNULL)
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        line = self.proc.stdout.readline().decode() if ready else ""
        if not line.startswith("listening on "):
            self.stop()
            raise RuntimeError(f"backend did not start: {line!r} {self.stderr()!r}")
        self.port = int(line.rsplit(":", 1)[1])
        return self

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def stderr(self):
        self.stderr_file.seek(0)
        return self.stderr_file.read().decode(errors="replace")

    def stop(self, signum=signal.SIGTERM, timeout=10):
        """Signals the process and waits for it; returns its exit status."""
        if self.proc is None:
            return None
        stop_process(self.proc, timeout, signum)
        self.proc.stdout.close()
        return self.proc.returncode

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # ---- HTTP

    def request(self, method, path, body=None, headers=None, timeout=10):
        """One request on a fresh connection: (status, parsed JSON or raw bytes)."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            response = conn.getresponse()
            data = response.read()
        finally:
            conn.close()
        try:
            return response.status, json.loads(data)
        except ValueError:
            return response.status, data

    def stats(self):
        status, body = self.request("GET", "/api/admin/pipeline-stats")
        assert status == 200
        return body["data"]

    def login(self, username=USERNAME, password=PASSWORD):
        return self.request("POST", "/api/login",
                            json.dumps({"username": username, "password": password}),
                            {"Content-Type": "application/json"})

    def token(self):
        status, body = self.login()
        assert status == 200, body
        return body["token"]


class WsClient:
    """A client-side WebSocket connection to the backend's feed."""

    def __init__(self, port, token, timeout=5.0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buffer = b""
        key = base64.b64encode(os.urandom(16)).decode()
        path = "/ws" if token is None else f"/ws?token={token}"
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                           "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                           f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
                          .encode())
        head = self._read_until(b"\r\n\r\n", time.monotonic() + timeout)
        lines = head.decode("latin-1").split("\r\n")
        self.status = int(lines[0].split(" ")[1])
        self.headers = {}
        for line in lines[1:]:
            if line:
                name, _, value = line.partition(":")
                self.headers[name.strip().lower()] = value.strip()
        if self.status == 101:
            assert self.headers.get("sec-websocket-accept") == accept_for(key)
        else:
            size = int(self.headers.get("content-length", "0"))
            while len(self.buffer) < size:
                self._fill(time.monotonic() + timeout)
            self.body = json.loads(self.buffer[:size])

    def _fill(self, deadline):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise TimeoutError("nothing from the backend in time")
        self.sock.settimeout(remaining)
        data = self.sock.recv(65536)
        if not data:
            raise EOFError("backend closed the connection")
        self.buffer += data

    def _read_until(self, marker, deadline):
        while marker not in self.buffer:
            self._fill(deadline)
        head, _, self.buffer = self.buffer.partition(marker)
        return head

    def recv_frame(self, timeout=5.0):
        """(fin, opcode, payload) of the next frame; the server's frames are never masked."""
        deadline = time.monotonic() + timeout
        while len(self.buffer) < 2:
            self._fill(deadline)
        first, second = self.buffer[0], self.buffer[1]
        assert not second & 0x80, "server frame is masked"
        size, pos = second & 0x7F, 2
        if size == 126:
            while len(self.buffer) < 4:
                self._fill(deadline)
            size, pos = struct.unpack(">H", self.buffer[2:4])[0], 4
        elif size == 127:
            while len(self.buffer) < 10:
                self._fill(deadline)
            size, pos = struct.unpack(">Q", self.buffer[2:10])[0], 10
        while len(self.buffer) < pos + size:
            self._fill(deadline)
        payload = self.buffer[pos:pos + size]
        self.buffer = self.buffer[pos + size:]
        return bool(first & 0x80), first & 0x0F, payload

    def messages(self, count, timeout=10.0):
        """The next `count` text messages, parsed; control frames are skipped."""
        deadline = time.monotonic() + timeout
        result = []
        while len(result) < count:
            _, opcode, payload = self.recv_frame(max(0.01, deadline - time.monotonic()))
            if opcode == 0x1:
                result.append(json.loads(payload))
        return result

    def send_frame(self, opcode, payload=b"", mask=True, fin=True):
        self.sock.sendall(frame(payload, opcode, fin=fin, mask=mask or None))

    def close(self):
        self.sock.close()


def tick_problem(tick, now_ms):
    """Why the tool would judge this tick invalid, or None: symbol present, positive bid and
    ask with bid < ask, spread (ask - bid) / bid * 10000 at most 50, timestamp not zero and
    at most 60 s old."""
    if not tick["symbol"]:
        return "no symbol"
    if tick["bid"] <= 0 or tick["ask"] <= 0:
        return "price not positive"
    if tick["bid"] >= tick["ask"]:
        return "bid not below ask"
    if (tick["ask"] - tick["bid"]) / tick["bid"] * 10000 > 50:
        return "spread over 50 bp"
    if tick["timestamp"] == 0 or now_ms - tick["timestamp"] > 60_000:
        return "stale"
    return None
