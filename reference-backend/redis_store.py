"""The tick store: every processed tick is appended to the Redis list "market_data:<symbol>".

Ticks are buffered and written in batches: one pipelined RPUSH per symbol with all of that
symbol's new ticks, each followed by an LTRIM that keeps the newest `cap` entries, then all
replies are read. The store owns one connection. When Redis goes away during a run, the
batch in flight is lost, the failure is logged once, and the store reconnects at the next
flush after a pause; it never stops the backend. It does not read the lists back.
"""

import asyncio

import resp

KEY_PREFIX = "market_data:"
COMMAND_TIMEOUT = 3.0
RECONNECT_PAUSE = 1.0
MAX_PENDING = 200_000


class RedisUnavailable(Exception):
    """Redis cannot be reached or refused the connection set-up; the text says why."""


def parse_address(text):
    """Splits "host:port" (or "[v6]:port"); raises ValueError with a readable reason."""
    host, sep, port = text.rpartition(":")
    if not sep or not host:
        raise ValueError(f"Redis address {text!r} is not host:port")
    if host.startswith("[") and host.endswith("]"):
        host = host[1:-1]
    if not port.isdigit() or not 0 < int(port) < 65536:
        raise ValueError(f"Redis address {text!r} has no valid port")
    return host, int(port)


class RedisStore:
    def __init__(self, host, port, cap, password=None, log=print,
                 key_pattern=KEY_PREFIX + "{symbol}"):
        self._key_pattern = key_pattern
        self._host = host
        self._port = port
        self._cap = cap
        self._password = password
        self._log = log
        self._reader = None
        self._writer = None
        self._resp = None
        self._pending = {}
        self._pending_count = 0
        self._next_connect = 0.0
        self._failing = False
        self.stored = 0
        self.lost = 0

    @property
    def address(self):
        return f"{self._host}:{self._port}"

    async def connect(self):
        """Opens the connection, authenticates when a password is set, and PINGs.
        Raises RedisUnavailable when any of that fails."""
        await self._close_connection()
        try:
            async with asyncio.timeout(COMMAND_TIMEOUT):
                self._reader, self._writer = await asyncio.open_connection(self._host,
                                                                           self._port)
        except (OSError, asyncio.TimeoutError) as error:
            reason = str(error) or type(error).__name__
            raise RedisUnavailable(f"cannot connect to Redis at {self.address}: {reason}") \
                from None
        self._resp = resp.RespReader()
        try:
            commands = []
            if self._password:
                commands.append(("AUTH", self._password))
            commands.append(("PING",))
            replies = await self._exchange(commands)
        except (OSError, asyncio.TimeoutError, resp.ProtocolError) as error:
            await self._close_connection()
            reason = str(error) or type(error).__name__
            raise RedisUnavailable(f"Redis at {self.address} did not answer: {reason}") \
                from None
        for reply in replies:
            if isinstance(reply, resp.ErrorReply):
                await self._close_connection()
                raise RedisUnavailable(f"Redis at {self.address} refused: {reply.message}")

    def add(self, symbol, payload):
        """Queues one tick (its JSON bytes) for the next flush. When Redis has been away so
        long that the queue is full, the tick is counted as lost instead."""
        if self._pending_count >= MAX_PENDING:
            self.lost += 1
            return
        self._pending.setdefault(symbol, []).append(payload)
        self._pending_count += 1

    async def flush(self):
        """Writes everything queued in one pipelined exchange. Never raises."""
        if not self._pending:
            return
        loop = asyncio.get_running_loop()
        if self._writer is None:
            if loop.time() < self._next_connect:
                return
            try:
                await self.connect()
            except RedisUnavailable as error:
                self._note_failure(str(error))
                return
            if self._failing:
                self._log(f"redis: connected again to {self.address}")
                self._failing = False
        batch, count = self._pending, self._pending_count
        self._pending, self._pending_count = {}, 0
        commands = []
        for symbol, payloads in batch.items():
            key = self._key_pattern.replace("{symbol}", symbol)
            commands.append(("RPUSH", key, *payloads))
            commands.append(("LTRIM", key, -self._cap, -1))
        try:
            replies = await self._exchange(commands)
        except (OSError, asyncio.TimeoutError, resp.ProtocolError) as error:
            self.lost += count
            await self._close_connection()
            reason = str(error) or type(error).__name__
            self._note_failure(f"write to {self.address} failed: {reason}")
            return
        except asyncio.CancelledError:
            # Replies may still be on their way: this connection cannot be used again.
            self.lost += count
            self._writer.close()
            self._reader = self._writer = None
            raise
        refused = [r.message for r in replies if isinstance(r, resp.ErrorReply)]
        if refused:
            self._log(f"redis: {len(refused)} command(s) refused, first: {refused[0]}")
        self.stored += count

    async def close(self):
        await self.flush()
        await self._close_connection()

    async def _exchange(self, commands):
        self._writer.write(b"".join(resp.encode_command(*c) for c in commands))
        async with asyncio.timeout(COMMAND_TIMEOUT):
            await self._writer.drain()
        replies = []
        while len(replies) < len(commands):
            reply = self._resp.next()
            if reply is resp.RespReader.NEED_MORE:
                async with asyncio.timeout(COMMAND_TIMEOUT):
                    data = await self._reader.read(65536)
                if not data:
                    raise ConnectionError("connection closed by Redis")
                self._resp.feed(data)
                continue
            replies.append(reply)
        return replies

    def _note_failure(self, text):
        self._next_connect = asyncio.get_running_loop().time() + RECONNECT_PAUSE
        if not self._failing:
            self._log(f"redis: {text}; ticks are not stored until it is back")
            self._failing = True

    async def _close_connection(self):
        writer, self._writer, self._reader = self._writer, None, None
        if writer is not None:
            writer.close()
            try:
                await writer.wait_closed()
            except OSError:
                pass
