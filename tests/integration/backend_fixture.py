"""A scripted backend on one loopback port for end-to-end runs of the tool: the statistics
endpoint (a list of bodies, one per request, the last repeated), the login, and a WebSocket
feed that sends a fixed list of messages at once and then stays open without a word."""

import json

from loopback import LoopbackServer
from ws_wire import accept_for, frame


def stats_body(processed=0, latency=0.0, dropped=0, bars=0, clients=1, received=0):
    return json.dumps({"data": {
        "ticks_received": received, "ticks_processed": processed, "ticks_dropped": dropped,
        "avg_latency_ms": latency, "clients_connected": clients,
        "ohlc_bars_generated": bars, "quotes_distributed": 0}}).encode()


class ScriptedBackend(LoopbackServer):
    def __init__(self, messages=(), stats_bodies=(None,), token="tok-123"):
        super().__init__()
        self.messages = list(messages)
        self.stats_bodies = [b if b is not None else stats_body() for b in stats_bodies]
        self.token = token
        self.requests = []  # (method, target) in arrival order
        self.stats_count = 0
        self.start()

    def handle(self, conn, number):
        try:
            for head, headers, _, _ in self.read_requests(conn):
                method, target, _ = head.decode("latin-1").split(" ", 2)
                self.requests.append((method, target))
                if target.startswith("/ws"):
                    self._feed(conn, headers)
                    return
                if target == "/api/admin/pipeline-stats":
                    i = min(self.stats_count, len(self.stats_bodies) - 1)
                    self.stats_count += 1
                    out = self.stats_bodies[i]
                    if out is False:  # this probe fails: the connection drops unanswered
                        conn.close()
                        return
                    self._respond(conn, 200, out)
                elif target == "/api/login" and method == "POST":
                    self._respond(conn, 200, json.dumps({"token": self.token}).encode())
                else:
                    self._respond(conn, 404, b'{"error":"not found"}')
        except OSError:
            return

    @staticmethod
    def _respond(conn, status, body):
        reason = {200: "OK", 404: "Not Found"}.get(status, "X")
        conn.sendall(b"HTTP/1.1 %d %s\r\nContent-Type: application/json\r\n"
                     b"Content-Length: %d\r\n\r\n%s" % (status, reason.encode(), len(body), body))

    def _feed(self, conn, headers):
        accept = accept_for(headers.get("sec-websocket-key", "")).encode()
        conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                     b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        conn.sendall(b"".join(frame(m) for m in self.messages))
        # Stay open and silent until the tool closes its side.
        try:
            while conn.recv(65536):
                pass
        except OSError:
            pass
