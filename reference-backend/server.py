"""The backend itself: the tick pipeline and the one port that serves HTTP and the WebSocket feed.

Inside, ticks flow generator -> ingest queue -> processor. The processor drops a share of
them (the drop knob), and for every other tick measures its latency since creation, builds
the OHLC bars, pushes it to every feed client and hands it to the Redis store. Quotes (the
best prices per symbol) go to every client at their own interval.

On the port:
  GET  /api/admin/pipeline-stats  {"data": {...seven counters...}}
  POST /api/login                 {"username", "password"} -> {"token"} or 401
  GET  /ws?token=...              WebSocket upgrade (RFC 6455), 401 for an unknown token
HTTP/1.1 with persistent connections; bodies by Content-Length only. Request heads and
bodies have size and time limits, so a client cannot hold memory or a connection forever.
"""

import asyncio
import collections
import hmac
import json
import secrets
import time
import urllib.parse

import market
import pipeline
import ws_protocol as wsp

HEAD_LIMIT = 16 * 1024
BODY_LIMIT = 64 * 1024
HEAD_TIMEOUT = 10.0
IDLE_TIMEOUT = 60.0
BODY_TIMEOUT = 10.0
WRITE_TIMEOUT = 10.0
CLOSE_WAIT = 2.0
MAX_TOKENS = 10_000
MAX_BACKLOG = 50_000  # frames queued for one client before it counts as too slow
INGEST_LIMIT = 100_000
FLUSH_INTERVAL = 0.1
SWEEP_INTERVAL = 0.25
SERVER_NAME = "mdp-reference-backend"
# --oversize-after: a message one byte over the 64 MiB a client commonly accepts, written in
# pieces of one reused buffer, so it costs the backend no memory of its size.
OVERSIZED_LENGTH = (64 << 20) + 1
OVERSIZED_PIECE = bytes(1 << 20)
OVERSIZED = object()  # its place among a client's queued frames

REASONS = {
    200: "OK", 100: "Continue", 400: "Bad Request", 401: "Unauthorized", 404: "Not Found",
    405: "Method Not Allowed", 413: "Content Too Large", 426: "Upgrade Required",
    431: "Request Header Fields Too Large", 501: "Not Implemented",
    505: "HTTP Version Not Supported",
}


def _json_bytes(value):
    return json.dumps(value, separators=(",", ":")).encode("utf-8")


def _path_only(path):
    """A path setting without its query: what a request's path is compared with."""
    return path.partition("?")[0]


def _header_tokens(value):
    return {t.strip().lower() for t in value.split(",") if t.strip()}


class BadRequest(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message


class Request:
    __slots__ = ("method", "target", "path", "query", "version", "headers", "body")

    def header(self, name, default=""):
        return self.headers.get(name, default)

    @property
    def keep_alive(self):
        tokens = _header_tokens(self.header("connection"))
        if self.version == "HTTP/1.0":
            return "keep-alive" in tokens
        return "close" not in tokens


def parse_head(head):
    """Parses a request head (up to and including the empty line) into a Request without a
    body. Raises BadRequest for anything that is not an HTTP/1.x request head."""
    try:
        text = head.decode("latin-1")
    except UnicodeDecodeError:  # latin-1 decodes every byte; kept for clarity
        raise BadRequest(400, "bad request head") from None
    lines = text.split("\r\n")
    parts = lines[0].split(" ")
    if len(parts) != 3 or not parts[0] or not parts[1]:
        raise BadRequest(400, "bad request line")
    request = Request()
    request.method, request.target, request.version = parts
    if request.version not in ("HTTP/1.1", "HTTP/1.0"):
        raise BadRequest(505, "only HTTP/1.0 and HTTP/1.1 are served")
    request.path, _, request.query = request.target.partition("?")
    headers = {}
    for line in lines[1:]:
        if not line:
            continue
        name, sep, value = line.partition(":")
        if not sep or not name or name != name.strip() or line[0] in " \t":
            raise BadRequest(400, "bad header line")
        name = name.lower()
        value = value.strip(" \t")
        if name in headers:
            if name == "content-length" and headers[name] != value:
                raise BadRequest(400, "conflicting Content-Length")
            if name != "content-length":
                headers[name] += ", " + value
        else:
            headers[name] = value
    request.headers = headers
    request.body = b""
    return request


async def _write(writer, data):
    writer.write(data)
    async with asyncio.timeout(WRITE_TIMEOUT):
        await writer.drain()


class FeedClient:
    """One WebSocket client of the feed: its outgoing frames and its fault-knob state."""

    def __init__(self, writer, peer, now, settings):
        self.writer = writer
        self.peer = peer
        self.out = []
        self.wakeup = asyncio.Event()
        self.peer_closed = asyncio.Event()
        self.ticks_sent = 0
        self.close_queued = False
        self.we_closed_first = False
        self.too_slow = False
        self.gone = False
        self.close_after = settings.close_after
        self.oversize_after = settings.oversize_after
        self.oversize_queued = False  # OVERSIZED is among the queued frames
        self.pause_symbol = settings.pause_symbol or None
        if settings.pause_for > 0:
            self.pause_start = now + settings.pause_after
            self.pause_end = self.pause_start + settings.pause_for
        else:
            self.pause_start = self.pause_end = None

    def paused(self, now):
        return self.pause_start is not None and self.pause_start <= now < self.pause_end

    def _queue(self, frame):
        if len(self.out) >= MAX_BACKLOG:
            self.too_slow = True
        else:
            self.out.append(frame)
        self.wakeup.set()

    def send_tick(self, frame, now, symbol=None):
        """Queues a tick unless the feed is paused (for every symbol, or for the paused
        symbol only) or closing; True when queued."""
        if self.close_queued:
            return False
        if self.paused(now) and (self.pause_symbol is None or symbol == self.pause_symbol):
            return False
        self._queue(frame)
        self.ticks_sent += 1
        if self.oversize_after and self.ticks_sent == self.oversize_after:
            self.out.append(OVERSIZED)
            self.oversize_queued = True
        if self.close_after and self.ticks_sent >= self.close_after:
            self.close(wsp.CLOSE_NORMAL, f"feed closed after {self.ticks_sent} ticks")
        return True

    def send_message(self, frame, now):
        if self.close_queued or (self.paused(now) and self.pause_symbol is None):
            return False
        self._queue(frame)
        return True

    def send_control(self, frame):
        if not self.close_queued:
            self._queue(frame)

    def close(self, code, reason="", echo=False):
        """Queues the close frame; nothing is queued after it."""
        if self.close_queued:
            return
        self.we_closed_first = not echo
        self.close_queued = True
        self.out.append(wsp.encode_close(code, reason))
        self.wakeup.set()


class Backend:
    def __init__(self, settings, store, log):
        self.settings = settings
        self.store = store
        self.log = log
        self.counters = pipeline.PipelineCounters()
        self.ohlc = pipeline.OhlcBuilder()
        rng = market.make_rng(settings.seed)
        self.market = market.Market(settings.symbols, settings.lps, rng,
                                    settings.invalid_ratio, settings.clock_offset_ms)
        self._drop_rng = market.make_rng(rng.random())
        self._tokens = collections.OrderedDict()
        self._clients = set()
        self._connections = set()
        self._feeds = set()
        self._tasks = []
        self._last_ticks = {}
        self._ingest = None
        self._server = None
        self.port = None

    # ---- life cycle

    async def start(self):
        """Binds the port (raises OSError when it cannot) and starts the pipeline."""
        self._ingest = asyncio.Queue(maxsize=INGEST_LIMIT)
        self._server = await asyncio.start_server(
            self._serve_connection, self.settings.host, self.settings.port, limit=HEAD_LIMIT)
        self.port = self._server.sockets[0].getsockname()[1]
        loops = [self._generate(), self._process(), self._flush(), self._sweep()]
        if self.settings.quote_interval > 0:
            loops.append(self._quote())
        if self.settings.ping_interval > 0:
            loops.append(self._ping())
        self._tasks = [asyncio.create_task(c) for c in loops]

    async def stop(self):
        """Stops accepting, closes every feed with 1001, ends the pipeline."""
        self._server.close()
        for task in self._tasks:
            task.cancel()
        await asyncio.gather(*self._tasks, return_exceptions=True)
        for task in self._connections - self._feeds:
            task.cancel()
        for client in list(self._clients):
            client.close(wsp.CLOSE_GOING_AWAY, "server shutting down")
        if self._feeds:
            await asyncio.wait(list(self._feeds), timeout=CLOSE_WAIT + 1)
        for task in list(self._connections):
            task.cancel()
        if self._connections:
            await asyncio.wait(list(self._connections), timeout=1)
        await self._server.wait_closed()

    # ---- the pipeline

    async def _generate(self):
        loop = asyncio.get_running_loop()
        rate = self.settings.rate
        interval = min(0.01, max(0.001, 1.0 / rate))
        start = loop.time()
        emitted = 0
        while True:
            due = int((loop.time() - start) * rate)
            if due - emitted > rate:  # after a stall, skip ahead rather than burst
                emitted = due - int(rate)
            if due > emitted:
                now_ms = int(time.time() * 1000)
                created = loop.time()
                for _ in range(due - emitted):
                    tick = self.market.next_tick(now_ms)
                    self.counters.ticks_received += 1
                    try:
                        self._ingest.put_nowait((tick, created))
                    except asyncio.QueueFull:
                        self.counters.ticks_dropped += 1
                emitted = due
            await asyncio.sleep(interval)

    async def _process(self):
        loop = asyncio.get_running_loop()
        drop_ratio = self.settings.drop_ratio
        skip_symbol = self.settings.storage_skip_symbol
        stop_after = self.settings.storage_stop_after
        storage_ends = loop.time() + stop_after if stop_after else None
        while True:
            tick, created = await self._ingest.get()
            if drop_ratio > 0 and self._drop_rng.random() < drop_ratio:
                self.counters.ticks_dropped += 1
                continue
            payload = _json_bytes(tick)
            frame = wsp.encode_frame(wsp.OP_TEXT, payload)
            now = loop.time()
            for client in self._clients:
                client.send_tick(frame, now, tick["symbol"])
            self.counters.ticks_processed += 1
            self.counters.record_latency((loop.time() - created) * 1000.0)
            symbol = tick["symbol"]
            storing = storage_ends is None or loop.time() < storage_ends
            if storing and not (skip_symbol and symbol == skip_symbol):
                self.store.add(symbol, payload)
            if symbol and tick["bid"] > 0 and tick["ask"] > 0:
                self._last_ticks[symbol] = tick
                if self.ohlc.add(symbol, (tick["bid"] + tick["ask"]) / 2, tick["timestamp"]):
                    self.counters.ohlc_bars_generated += 1

    async def _flush(self):
        while True:
            await asyncio.sleep(FLUSH_INTERVAL)
            await self.store.flush()

    async def _sweep(self):
        while True:
            await asyncio.sleep(SWEEP_INTERVAL)
            now_ms = int(time.time() * 1000) + self.settings.clock_offset_ms
            self.counters.ohlc_bars_generated += len(self.ohlc.sweep(now_ms))

    async def _quote(self):
        loop = asyncio.get_running_loop()
        while True:
            await asyncio.sleep(self.settings.quote_interval)
            now_ms = int(time.time() * 1000) + self.settings.clock_offset_ms
            now = loop.time()
            for symbol, tick in list(self._last_ticks.items()):
                quote = {"type": "quote", "symbol": symbol, "bid": tick["bid"],
                         "ask": tick["ask"], "spread": tick["spread"], "timestamp": now_ms}
                frame = wsp.encode_frame(wsp.OP_TEXT, _json_bytes(quote))
                for client in self._clients:
                    if client.send_message(frame, now):
                        self.counters.quotes_distributed += 1

    async def _ping(self):
        count = 0
        while True:
            await asyncio.sleep(self.settings.ping_interval)
            count += 1
            frame = wsp.encode_frame(wsp.OP_PING, b"ping %d" % count)
            for client in self._clients:
                client.send_control(frame)

    # ---- HTTP

    async def _serve_connection(self, reader, writer):
        task = asyncio.current_task()
        self._connections.add(task)
        try:
            await self._serve_requests(reader, writer)
        except (ConnectionError, asyncio.TimeoutError, asyncio.IncompleteReadError):
            pass
        except Exception as error:  # a fault of ours: log it, keep serving others
            self.log(f"http: connection failed: {error!r}")
        finally:
            self._connections.discard(task)
            self._feeds.discard(task)
            writer.close()

    async def _serve_requests(self, reader, writer):
        first = True
        while True:
            try:
                async with asyncio.timeout(HEAD_TIMEOUT if first else IDLE_TIMEOUT):
                    head = await reader.readuntil(b"\r\n\r\n")
            except asyncio.LimitOverrunError:
                await self._respond(writer, 431, {"error": "request head too large"}, close=True)
                return
            except asyncio.IncompleteReadError:
                return
            first = False
            try:
                request = parse_head(head)
                await self._read_body(request, reader, writer)
            except BadRequest as error:
                await self._respond(writer, error.status, {"error": error.message}, close=True)
                return
            if request.path == _path_only(self.settings.ws_path):
                if await self._upgrade(request, reader, writer):
                    return
            else:
                await self._route(request, writer)
            if not request.keep_alive:
                return

    async def _read_body(self, request, reader, writer):
        if "transfer-encoding" in request.headers:
            raise BadRequest(501, "Transfer-Encoding is not supported; send Content-Length")
        length = request.header("content-length", "0")
        if not length.isdigit() or len(length) > 18:
            raise BadRequest(400, "bad Content-Length")
        size = int(length)
        if size > BODY_LIMIT:
            raise BadRequest(413, f"body larger than {BODY_LIMIT} bytes")
        if size and request.header("expect").lower() == "100-continue":
            writer.write(b"HTTP/1.1 100 Continue\r\n\r\n")
        request.body = b""
        if size:
            async with asyncio.timeout(BODY_TIMEOUT):
                request.body = await reader.readexactly(size)

    async def _respond(self, writer, status, value, close=False, head_only=False,
                       extra_headers=()):
        body = _json_bytes(value)
        lines = [f"HTTP/1.1 {status} {REASONS.get(status, 'Error')}",
                 "Content-Type: application/json",
                 f"Content-Length: {len(body)}",
                 f"Server: {SERVER_NAME}"]
        lines.extend(extra_headers)
        if close:
            lines.append("Connection: close")
        head = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
        writer.write(head if head_only else head + body)
        async with asyncio.timeout(WRITE_TIMEOUT):
            await writer.drain()

    async def _route(self, request, writer):
        close = not request.keep_alive
        if request.path == _path_only(self.settings.stats_path):
            if request.method not in ("GET", "HEAD"):
                await self._respond(writer, 405, {"error": "method not allowed"}, close,
                                    extra_headers=["Allow: GET, HEAD"])
                return
            if self.settings.stats_delay:
                await asyncio.sleep(self.settings.stats_delay)
            await self._respond(writer, 200, {"data": self.counters.snapshot()}, close,
                                head_only=request.method == "HEAD")
        elif request.path == _path_only(self.settings.login_path):
            if request.method != "POST":
                await self._respond(writer, 405, {"error": "method not allowed"}, close,
                                    extra_headers=["Allow: POST"])
                return
            if self.settings.login_delay:
                await asyncio.sleep(self.settings.login_delay)
            status, answer = self._login(request.body)
            await self._respond(writer, status, answer, close)
        else:
            await self._respond(writer, 404, {"error": "not found"}, close)

    def _login(self, body):
        try:
            credentials = json.loads(body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            return 400, {"error": "invalid request"}
        if not isinstance(credentials, dict):
            return 400, {"error": "invalid request"}
        username, password = credentials.get("username"), credentials.get("password")
        if not isinstance(username, str) or not isinstance(password, str):
            return 400, {"error": "invalid request"}
        try:
            # JSON may carry a lone surrogate ("\ud800"), which is no text at all.
            given_user, given_password = username.encode("utf-8"), password.encode("utf-8")
        except UnicodeEncodeError:
            return 400, {"error": "invalid request"}
        settings = self.settings
        ok = settings.login_enabled
        # Both comparisons always run, so the answer time does not tell which one failed.
        user_ok = hmac.compare_digest(given_user, (settings.username or "").encode("utf-8"))
        password_ok = hmac.compare_digest(given_password,
                                          (settings.password or "").encode("utf-8"))
        if not (ok and user_ok and password_ok):
            return 401, {"error": "invalid credentials"}
        token = secrets.token_urlsafe(24)
        self._tokens[token] = True
        while len(self._tokens) > MAX_TOKENS:
            self._tokens.popitem(last=False)
        return 200, {self.settings.login_token_field: token}

    def _feed_token(self, request):
        """The token the feed request carries: in --token-header when that is set (its value
        as "Bearer TOKEN" or the token alone), else in the --token-query parameter."""
        name = self.settings.token_header
        if name is not None:
            value = request.headers.get(name)
            if value is None:
                return None
            scheme, _, rest = value.partition(" ")
            return rest.strip() if scheme.lower() == "bearer" and rest else value.strip()
        if not self.settings.token_query:
            return None
        query = urllib.parse.parse_qs(request.query, keep_blank_values=True)
        return query.get(self.settings.token_query, [None])[0]

    def _token_known(self, token):
        if token is None:
            return False
        if token in self._tokens:
            return True
        static = self.settings.static_token
        return static is not None and hmac.compare_digest(token.encode("utf-8"),
                                                          static.encode("utf-8"))

    # ---- WebSocket

    async def _upgrade(self, request, reader, writer):
        """Answers a request for /ws. Returns True when the connection became a feed (and has
        ended), False when an HTTP answer was sent and the connection may go on."""
        close = not request.keep_alive
        if request.method != "GET":
            await self._respond(writer, 405, {"error": "method not allowed"}, close,
                                extra_headers=["Allow: GET"])
            return False
        token = self._feed_token(request)
        if not self._token_known(token):
            await self._respond(writer, 401, {"error": "invalid token"}, close)
            return False
        # RFC 6455 §4.2.1: what a valid opening handshake carries.
        if "websocket" not in _header_tokens(request.header("upgrade")) or \
                "upgrade" not in _header_tokens(request.header("connection")):
            await self._respond(writer, 426, {"error": "websocket upgrade required"}, close,
                                extra_headers=["Upgrade: websocket", "Connection: Upgrade"])
            return False
        if request.header("sec-websocket-version") != "13":
            await self._respond(writer, 426, {"error": "unsupported websocket version"}, close,
                                extra_headers=["Sec-WebSocket-Version: 13"])
            return False
        key = request.header("sec-websocket-key")
        if not wsp.handshake_key_ok(key):
            await self._respond(writer, 400, {"error": "bad Sec-WebSocket-Key"}, close)
            return False
        writer.write(("HTTP/1.1 101 Switching Protocols\r\n"
                      "Upgrade: websocket\r\n"
                      "Connection: Upgrade\r\n"
                      f"Sec-WebSocket-Accept: {wsp.accept_key(key)}\r\n"
                      f"Server: {SERVER_NAME}\r\n\r\n").encode("latin-1"))
        async with asyncio.timeout(WRITE_TIMEOUT):
            await writer.drain()
        self._feeds.add(asyncio.current_task())
        await self._feed(reader, writer)
        return True

    async def _feed(self, reader, writer):
        loop = asyncio.get_running_loop()
        peer = writer.get_extra_info("peername")
        client = FeedClient(writer, peer, loop.time(), self.settings)
        self._clients.add(client)
        self.counters.clients_connected = len(self._clients)
        self.log(f"feed: client {peer} connected ({len(self._clients)} connected)")
        sender = asyncio.create_task(self._send_frames(client))
        try:
            await self._read_frames(reader, client)
            client.peer_closed.set()  # nothing more comes from the peer
            if client.close_queued:
                # Let the sender write what is queued, the close frame last, and close.
                await asyncio.wait({sender}, timeout=CLOSE_WAIT + WRITE_TIMEOUT)
        except (ConnectionError, asyncio.TimeoutError):
            pass
        finally:
            self._clients.discard(client)
            self.counters.clients_connected = len(self._clients)
            client.gone = True
            client.wakeup.set()
            sender.cancel()
            await asyncio.wait({sender}, timeout=CLOSE_WAIT)
            self.log(f"feed: client {peer} gone after {client.ticks_sent} ticks "
                     f"({len(self._clients)} connected)")

    async def _send_frames(self, client):
        writer = client.writer
        try:
            while not client.gone:
                await client.wakeup.wait()
                client.wakeup.clear()
                if client.gone:
                    return
                if client.too_slow:
                    self.log(f"feed: client {client.peer} too slow, disconnected")
                    return
                frames, client.out = client.out, []
                if client.oversize_queued:
                    client.oversize_queued = False
                    await self._write_around_oversized(writer, frames)
                elif frames:
                    await _write(writer, b"".join(frames))
                if client.close_queued and not client.out:
                    if client.we_closed_first:
                        async with asyncio.timeout(CLOSE_WAIT):
                            await client.peer_closed.wait()
                    return
        except (ConnectionError, asyncio.TimeoutError):
            pass
        finally:
            # RFC 6455 §7.1.1: the server closes the TCP connection first.
            writer.close()

    @staticmethod
    async def _write_around_oversized(writer, frames):
        """Writes the queued frames with the oversized message in its place among them."""
        at = frames.index(OVERSIZED)
        if at:
            await _write(writer, b"".join(frames[:at]))
        await _write(writer, bytes([0x80 | wsp.OP_BINARY, 127])
                     + OVERSIZED_LENGTH.to_bytes(8, "big"))
        whole, rest = divmod(OVERSIZED_LENGTH, len(OVERSIZED_PIECE))
        for _ in range(whole):
            await _write(writer, OVERSIZED_PIECE)
        await _write(writer, memoryview(OVERSIZED_PIECE)[:rest])
        if at + 1 < len(frames):
            await _write(writer, b"".join(frames[at + 1:]))

    async def _read_frames(self, reader, client):
        frames = wsp.FrameReader()
        while True:
            data = await reader.read(65536)
            if not data:
                return
            frames.feed(data)
            try:
                while (frame := frames.next()) is not None:
                    if frame.opcode == wsp.OP_PING:
                        client.send_control(wsp.encode_frame(wsp.OP_PONG, frame.payload))
                    elif frame.opcode == wsp.OP_CLOSE:
                        code, _ = wsp.parse_close(frame.payload)
                        if client.close_queued:
                            client.peer_closed.set()
                        else:
                            client.close(code, echo=True)
                        return
                    # Pongs and data messages from clients are read and ignored.
            except wsp.ProtocolError as error:
                client.close(error.code, error.reason)
                client.peer_closed.set()
                return
