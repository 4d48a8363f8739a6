"""A fake Redis server on a loopback port for what a real one cannot show: it records the
bytes and commands of every connection and answers through a handler that the test gives.
A handler takes (connection number, list of byte-string arguments) and returns the reply
bytes, SILENT for no reply at all, CLOSE to close the connection unanswered, or a function
that is given the connection and answers by itself."""

import threading

from loopback import LoopbackServer, close_quietly

SILENT = object()
CLOSE = object()

HELLO_REPLY = (b"%7\r\n+server\r\n+redis\r\n+version\r\n+7.0.15\r\n+proto\r\n:3\r\n"
               b"+id\r\n:5\r\n+mode\r\n+standalone\r\n+role\r\n+master\r\n+modules\r\n*0\r\n")


def redis70(lists=None):
    """A handler that answers like redis-server 7.0: HELLO works, the notification opt-in
    and CLIENT SETINFO are unknown subcommands; LLEN reads `lists` (key -> length)."""
    lists = lists or {}

    def handle(_conn, args):
        name = args[0].lower()
        if name == b"hello":
            return HELLO_REPLY
        if name == b"client" and len(args) > 1:
            sub = args[1].decode("latin-1")
            return b"-ERR unknown subcommand '%s'. Try CLIENT HELP.\r\n" % sub.encode()
        if name == b"ping":
            return b"+PONG\r\n"
        if name == b"llen":
            return b":%d\r\n" % lists.get(args[1], 0)
        return b"-ERR unknown command\r\n"
    return handle


def encode(*args):
    out = b"*%d\r\n" % len(args)
    for a in args:
        a = a if isinstance(a, bytes) else str(a).encode()
        out += b"$%d\r\n%s\r\n" % (len(a), a)
    return out


class _Parser:
    """Splits the client's bytes into commands (arrays of bulk strings)."""

    def __init__(self):
        self.buf = b""

    def feed(self, data):
        self.buf += data
        out = []
        while True:
            cmd, rest = self._one(self.buf)
            if cmd is None:
                return out
            out.append(cmd)
            self.buf = rest

    @staticmethod
    def _one(buf):
        if not buf.startswith(b"*"):
            if buf:
                raise ValueError("not a RESP array: %r" % buf[:20])
            return None, buf
        end = buf.find(b"\r\n")
        if end < 0:
            return None, buf
        count = int(buf[1:end])
        pos = end + 2
        args = []
        for _ in range(count):
            end = buf.find(b"\r\n", pos)
            if end < 0 or buf[pos:pos + 1] != b"$":
                return None, buf
            n = int(buf[pos + 1:end])
            start = end + 2
            if len(buf) < start + n + 2:
                return None, buf
            args.append(buf[start:start + n])
            pos = start + n + 2
        return args, buf[pos:]


class FakeRedis(LoopbackServer):
    def __init__(self, handler=None, port=0):
        super().__init__(port=port)
        self.handler = handler or redis70()
        self.commands_by_connection = []  # per connection: list of commands (lists of bytes)
        self.raw = []                     # per connection: every byte received
        self.lock = threading.Lock()
        self.start()

    @property
    def addr(self):
        return f"127.0.0.1:{self.port}"

    def commands(self):
        with self.lock:
            return [list(c) for c in self.commands_by_connection]

    def handle(self, conn, number):
        index = number - 1
        with self.lock:
            while len(self.raw) <= index:
                self.commands_by_connection.append([])
                self.raw.append(b"")
        parser = _Parser()
        try:
            while True:
                data = conn.recv(65536)
                if not data:
                    return
                with self.lock:
                    self.raw[index] += data
                for args in parser.feed(data):
                    with self.lock:
                        self.commands_by_connection[index].append(args)
                    reply = self.handler(index, args)
                    if reply is CLOSE:
                        conn.close()
                        return
                    if callable(reply):
                        reply(conn)
                        continue
                    if reply is not SILENT:
                        conn.sendall(reply)
        except (OSError, ValueError):
            return
        finally:
            close_quietly(conn)
