"""A WebSocket feed server on raw sockets for the tests of stage 4 and the read rules.

One loopback port serves the statistics endpoint (so stage 1 passes), the login, and the
feed. The feed's handshake answer is chosen per test; after an accepted upgrade the server
plays a script (frames to send, pauses) and then records every frame the client sends
until the client closes the connection. Optionally over TLS."""

import json
import socket
import ssl
import threading
import time

from loopback import LoopbackServer, close_quietly
from ws_wire import accept_for, parse_client_frames


def now_ms():
    return int(time.time() * 1000)


def tick(symbol="EURUSD", bid=1.1, ask=1.1001, ts=None, **extra):
    """A valid tick message (fresh time stamp) as JSON text."""
    msg = {"type": "market_tick", "symbol": symbol, "bid": bid, "ask": ask,
           "spread": round(ask - bid, 6), "timestamp": now_ms() if ts is None else ts,
           "lp": "LP1"}
    msg.update(extra)
    return json.dumps(msg)


STATS_BODY = json.dumps({"data": {
    "ticks_received": 10, "ticks_processed": 9, "ticks_dropped": 1, "avg_latency_ms": 0.5,
    "clients_connected": 1, "ohlc_bars_generated": 2, "quotes_distributed": 3}}).encode()


class Sleep:
    def __init__(self, seconds):
        self.seconds = seconds


class FeedServer(LoopbackServer):
    """answer: "ok", "status401", "status403", "bad_accept", "no_upgrade", "no_connection",
    "silent" (never answers), or bytes to send as the whole answer. `extensions`: a
    Sec-WebSocket-Extensions value to add to an "ok" answer."""

    def __init__(self, script=(), answer="ok", extensions=None, tls_context=None,
                 token="login-token", port=0, host="127.0.0.1"):
        super().__init__(host, port)
        self.script = list(script)
        self.answer = answer
        self.extensions = extensions
        self.tls_context = tls_context
        self.token = token
        self.upgrades = []        # raw request heads of upgrade requests
        self.http_requests = []   # request lines of plain HTTP requests
        self.client_frames = []   # (opcode, payload) the client sent on the feed
        self.client_bytes = b""   # every byte after the handshake, unparsed
        self.feed_end = None      # "eof", "close_notify" or "ragged" (TLS without close_notify)
        self.feed_done = threading.Event()
        self.script_done = threading.Event()
        self.start()

    def handle(self, conn, number):
        try:
            conn.settimeout(30)
            if self.tls_context:
                conn = self.wrap_tls(conn, suppress_ragged_eofs=False)
            for head, hdrs, _, rest in self.read_requests(conn):
                line = head.split(b"\r\n")[0].decode("latin-1")
                if "upgrade" in hdrs or "sec-websocket-key" in hdrs:
                    self._feed(conn, head, hdrs, rest)
                    return
                self.http_requests.append(line)
                if "/api/login" in line:
                    body = json.dumps({"token": self.token}).encode()
                else:
                    body = STATS_BODY
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                             b"Content-Length: %d\r\n\r\n" % len(body) + body)
        except (OSError, ssl.SSLError):
            pass
        finally:
            close_quietly(conn)

    def _answer(self, key):
        a = self.answer
        if isinstance(a, bytes):
            return a
        good_accept = accept_for(key)
        lines = {"ok": ["HTTP/1.1 101 Switching Protocols", "Upgrade: websocket",
                        "Connection: Upgrade", "Sec-WebSocket-Accept: " + good_accept],
                 "status401": ["HTTP/1.1 401 Unauthorized", "Content-Length: 12"],
                 "status403": ["HTTP/1.1 403 Forbidden", "Content-Length: 12"],
                 "bad_accept": ["HTTP/1.1 101 Switching Protocols", "Upgrade: websocket",
                                "Connection: Upgrade", "Sec-WebSocket-Accept: " +
                                accept_for(key + "x")],
                 "no_upgrade": ["HTTP/1.1 101 Switching Protocols", "Connection: Upgrade",
                                "Sec-WebSocket-Accept: " + good_accept],
                 "no_connection": ["HTTP/1.1 101 Switching Protocols", "Upgrade: websocket",
                                   "Sec-WebSocket-Accept: " + good_accept]}[a]
        if a == "ok" and self.extensions:
            lines.append("Sec-WebSocket-Extensions: " + self.extensions)
        body = b"unauthorized" if a.startswith("status") else b""
        return ("\r\n".join(lines) + "\r\n\r\n").encode() + body

    def _feed(self, conn, head, hdrs, rest):
        self.upgrades.append(head)
        try:
            if self.answer == "silent":
                self._stop.wait(30)
                return
            conn.sendall(self._answer(hdrs.get("sec-websocket-key", "")))
            if self.answer != "ok":
                return
            for item in self.script:
                if isinstance(item, Sleep):
                    time.sleep(item.seconds)
                else:
                    conn.sendall(item)
            self.script_done.set()
            self._record(conn, rest)
        finally:
            self.script_done.set()
            self.feed_done.set()

    def _record(self, conn, data):
        """Reads what the client sends until it closes; parses its (masked) frames."""
        conn.settimeout(1.0)
        while not self._stop.is_set():
            try:
                chunk = conn.recv(65536)
            except socket.timeout:
                continue
            except ssl.SSLEOFError:
                self.feed_end = "ragged"
                break
            except OSError:
                self.feed_end = "error"
                break
            if not chunk:
                self.feed_end = "close_notify" if self.tls_context else "eof"
                break
            data += chunk
            self.client_bytes += chunk
        self.client_frames = parse_client_frames(self.client_bytes)
