"""Fixtures for the fault-injection tests: a backend whose statistics answers and feed can
misbehave in chosen ways, a listener that never accepts, and a run of the tool measured
from outside (its output lines with their arrival times, its resident memory while it
runs and at its peak).

Run as a program (`fault_fixtures.py endless-backend`), it serves a backend whose feed
sends valid ticks without end and prints its port, so that a test can kill the whole
process in the middle of the feed."""

import json
import os
import signal
import socket
import subprocess
import struct
import sys
import threading
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from conftest import tool_env, tool_path  # noqa: E402
from loopback import LoopbackServer, close_quietly  # noqa: E402
from ws_fixture import Sleep, tick  # noqa: E402
from ws_wire import accept_for, frame  # noqa: E402

STATS = {"data": {"ticks_received": 10, "ticks_processed": 9, "ticks_dropped": 1,
                  "avg_latency_ms": 0.5, "clients_connected": 1, "ohlc_bars_generated": 2,
                  "quotes_distributed": 3}}


def http_response(body, status=200, headers=()):
    head = [f"HTTP/1.1 {status} X", "Content-Type: application/json",
            f"Content-Length: {len(body)}"] + list(headers)
    return ("\r\n".join(head) + "\r\n\r\n").encode() + body


STATS_RESPONSE = http_response(json.dumps(STATS).encode())


class FaultBackend(LoopbackServer):
    """One loopback port with the statistics endpoint, the login and the feed.

    `stats`: a list of answers, one per statistics request (the last one repeated); each is
    the raw response bytes or a function given the connection that answers by itself.
    `script`: what the feed does after an accepted upgrade, in order: bytes are sent, a
    Sleep pauses, a function is called with the connection. Then the feed stays open,
    reading until the tool closes it or the fixture is closed.
    `extensions`: a Sec-WebSocket-Extensions value for the upgrade answer, or None.
    `login`: the raw answer to a login, or a function given the connection that answers by
    itself."""

    def __init__(self, script=(), stats=(STATS_RESPONSE,), extensions=None,
                 login=None):
        super().__init__()
        self.extensions = extensions
        self.login = login or http_response(b'{"token":"fault-token"}')
        self.script = list(script)
        self.stats = list(stats)
        self.stats_requests = 0
        self.feed_started = threading.Event()
        self.script_done = threading.Event()
        self._lock = threading.Lock()
        self.start()

    def handle(self, conn, number):
        try:
            conn.settimeout(60)
            for head, hdrs, _, _ in self.read_requests(conn):
                target = head.split(b" ")[1]
                if target.startswith(b"/ws"):
                    self._feed(conn, hdrs)
                    return
                if target.startswith(b"/api/login"):
                    if callable(self.login):
                        self.login(conn)
                        return
                    conn.sendall(self.login)
                    continue
                with self._lock:
                    i = min(self.stats_requests, len(self.stats) - 1)
                    self.stats_requests += 1
                answer = self.stats[i]
                if callable(answer):
                    answer(conn)
                    return
                conn.sendall(answer)
        except OSError:
            return
        finally:
            close_quietly(conn)

    def _feed(self, conn, hdrs):
        conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                     b"Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                     accept_for(hdrs.get("sec-websocket-key", "")).encode() + b"\r\n" +
                     (f"Sec-WebSocket-Extensions: {self.extensions}\r\n".encode()
                      if self.extensions else b"") + b"\r\n")
        self.feed_started.set()
        try:
            for item in self.script:
                if self._stop.is_set():
                    return
                if isinstance(item, Sleep):
                    self._stop.wait(item.seconds)
                elif callable(item):
                    item(conn)
                else:
                    conn.sendall(item)
        finally:
            self.script_done.set()
        conn.settimeout(0.5)
        while not self._stop.is_set():
            try:
                if not conn.recv(65536):
                    return
            except socket.timeout:
                continue


def delayed(response, seconds):
    """A statistics answer that comes after `seconds`."""
    def answer(conn):
        time.sleep(seconds)
        conn.sendall(response)
    return answer


def gzip_bomb(megabytes):
    """A gzip member that inflates to `megabytes` MiB of blanks, about a thousandth of that
    on the wire. Every MiB after the first is the same fully flushed deflate block, so the
    member is put together by repetition instead of compressing the whole."""
    block = b" " * (1 << 20)
    c = zlib.compressobj(9, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    first = c.compress(block) + c.flush(zlib.Z_FULL_FLUSH)
    again = c.compress(block) + c.flush(zlib.Z_FULL_FLUSH)
    crc = 0
    for _ in range(megabytes):
        crc = zlib.crc32(block, crc)
    size = (megabytes << 20) & 0xFFFFFFFF
    # A final empty block with fixed codes (byte aligned after the flush), then the trailer.
    return first + again * (megabytes - 1) + b"\x03\x00" + struct.pack("<II", crc, size)


class NeverAccepts:
    """A listening socket that never accepts: the system completes the TCP handshake of a
    connection into the backlog, and then nothing is ever read or written."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Measured:
    """The outcome of one run of the tool, measured from outside."""

    def __init__(self):
        self.returncode = None
        self.lines = []        # (seconds since the start, line text without the newline)
        self.stderr = b""
        # The largest resident size the kernel saw (VmHWM), as last sampled. Not the
        # rusage maximum: that one starts from the size of the process that started the tool.
        self.peak_rss_kb = 0
        self.rss_kb = []       # (seconds since the start, VmRSS) sampled while it ran
        self.elapsed = 0.0

    @property
    def stdout_lines(self):
        return [text for _, text in self.lines]

    def time_of(self, text):
        return next(t for t, line in self.lines if line == text)

    def rss_after(self, seconds):
        """The first resident-size sample taken at or after `seconds`."""
        return next((kb for t, kb in self.rss_kb if t >= seconds), None)


def run_measured(args, timeout=60, on_line=None, env=None):
    """Runs the tool with `args`; `on_line(text, measured)` is called for each line of its
    standard output as it arrives. Kills the tool (by its pid) when `timeout` passes."""
    m = Measured()
    proc = subprocess.Popen([tool_path()] + list(args), env=tool_env(env),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL)
    start = time.monotonic()
    done = threading.Event()

    def read_stdout():
        for raw in proc.stdout:
            text = raw.decode("utf-8", "replace").rstrip("\n")
            m.lines.append((time.monotonic() - start, text))
            if on_line:
                on_line(text, m)

    def read_stderr():
        m.stderr = proc.stderr.read()

    def sample_rss():
        path = f"/proc/{proc.pid}/status"
        while not done.is_set():
            try:
                with open(path) as f:
                    for line in f:
                        if line.startswith("VmRSS:"):
                            m.rss_kb.append((time.monotonic() - start, int(line.split()[1])))
                        elif line.startswith("VmHWM:"):
                            m.peak_rss_kb = max(m.peak_rss_kb, int(line.split()[1]))
            except (OSError, ValueError):
                pass
            done.wait(0.01)

    def kill_late():
        if not done.wait(timeout):
            try:
                os.kill(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    threads = [threading.Thread(target=f, daemon=True)
               for f in (read_stdout, read_stderr, sample_rss, kill_late)]
    for t in threads:
        t.start()
    # The sampler reads the status until the process is reaped: a zombie has none left.
    m.returncode = proc.wait()
    m.elapsed = time.monotonic() - start
    done.set()
    for t in threads[:3]:
        t.join(10)
    return m


def endless_ticks(conn):
    """Sends valid ticks in batches until the connection or the process ends."""
    while True:
        conn.sendall(b"".join(frame(tick()) for _ in range(50)))
        time.sleep(0.01)


def distinct_symbol_flood(symbol_bytes, invalid_every=0, seconds=40.0):
    """A feed action: ticks with a new symbol of `symbol_bytes` bytes (16 or more) each,
    sent as fast as the connection takes them until the tool goes away or `seconds` pass.
    Every `invalid_every`-th tick (0: none) has its bid above its ask; the others are valid.
    Each frame is one buffer patched in place (the symbol's first 16 bytes count up, the
    time stamp is renewed once a batch), so that the feed, not Python, sets the pace."""
    def template(bid):
        body = (b'{"type":"market_tick","symbol":"' + b"0" * 16 + b"S" * (symbol_bytes - 16) +
                b'","bid":' + bid + b',"ask":1.1001,"spread":0.0001,"timestamp":' +
                b"0" * 13 + b',"lp":"LP1"}')
        framed = frame(body)
        at = len(framed) - len(body)
        return (bytearray(framed), at + body.index(b'"symbol":"') + 10,
                at + body.index(b'"timestamp":') + 12)

    kinds = [template(b"1.1"), template(b"1.2")]
    per_batch = max(1, (1 << 20) // (symbol_bytes + 100))

    def act(conn):
        end = time.monotonic() + seconds
        n = 0
        try:
            conn.settimeout(5)
            while time.monotonic() < end:
                stamp = b"%013d" % (time.time() * 1000)
                for buf, _, ts in kinds:
                    buf[ts:ts + 13] = stamp
                batch = []
                for _ in range(per_batch):
                    n += 1
                    buf, sym, _ = kinds[1 if invalid_every and n % invalid_every == 0 else 0]
                    buf[sym:sym + 16] = b"%016x" % n
                    batch.append(bytes(buf) if per_batch > 1 else buf)
                conn.sendall(b"".join(batch) if per_batch > 1 else batch[0])
        except OSError:
            pass
    return act


def main():
    if sys.argv[1:] != ["endless-backend"]:
        sys.exit("usage: fault_fixtures.py endless-backend")
    backend = FaultBackend(script=[endless_ticks])
    print(backend.port, flush=True)
    while True:
        time.sleep(1)


if __name__ == "__main__":
    main()
