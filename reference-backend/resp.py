"""RESP, the Redis wire protocol (version 2), as far as the backend's store needs it.

Commands go out as arrays of bulk strings. Replies are parsed by an incremental reader that
does no I/O: the store feeds it the bytes it has read and takes out complete replies. The
reader never allocates from a length the server announces; it waits until the announced bytes
are all there, and it caps line lengths, bulk sizes, element counts and nesting, so a broken
or hostile server cannot make it hold more than those caps.
"""


class ProtocolError(Exception):
    """The reply stream is not RESP, or breaks one of the reader's caps."""


class ErrorReply:
    """A "-" reply: the server refused a command. A value, not an exception."""

    __slots__ = ("message",)

    def __init__(self, message):
        self.message = message

    def __repr__(self):
        return f"ErrorReply({self.message!r})"

    def __eq__(self, other):
        return isinstance(other, ErrorReply) and other.message == self.message


def encode_command(*args):
    """Encodes one command as an array of bulk strings. Arguments may be bytes, str or int."""
    parts = [b"*%d\r\n" % len(args)]
    for arg in args:
        if isinstance(arg, str):
            arg = arg.encode("utf-8")
        elif isinstance(arg, int):
            arg = str(arg).encode("ascii")
        parts.append(b"$%d\r\n" % len(arg))
        parts.append(arg)
        parts.append(b"\r\n")
    return b"".join(parts)


class _Incomplete(Exception):
    pass


class RespReader:
    """Incremental RESP2 reply parser.

    feed() appends bytes; next() returns the next complete reply, or NEED_MORE while the
    reply is still incomplete. Values: str for "+", ErrorReply for "-", int for ":", bytes
    for "$" (None for a null bulk), list for "*" (None for a null array). After a
    ProtocolError every call raises the same error again.
    """

    NEED_MORE = object()

    def __init__(self, max_line=64 * 1024, max_bulk=16 * 1024 * 1024, max_elements=1 << 20,
                 max_depth=16):
        self._buffer = bytearray()
        self._error = None
        self._max_line = max_line
        self._max_bulk = max_bulk
        self._max_elements = max_elements
        self._max_depth = max_depth

    def feed(self, data):
        if self._error is None:
            self._buffer += data

    def next(self):
        if self._error is not None:
            raise self._error
        try:
            value, end = self._parse(0, 0)
        except _Incomplete:
            return self.NEED_MORE
        except ProtocolError as error:
            self._error = error
            self._buffer = bytearray()
            raise
        del self._buffer[:end]
        return value

    def _line(self, pos):
        end = self._buffer.find(b"\r\n", pos, pos + self._max_line + 2)
        if end < 0:
            if len(self._buffer) - pos > self._max_line:
                raise ProtocolError("reply line longer than %d bytes" % self._max_line)
            raise _Incomplete()
        return bytes(self._buffer[pos:end]), end + 2

    def _integer(self, text):
        if not text or not (text.isdigit() or (text[:1] == b"-" and text[1:].isdigit())):
            raise ProtocolError("bad integer %r" % text[:32])
        if len(text) > 20:
            raise ProtocolError("integer out of range")
        return int(text)

    def _parse(self, pos, depth):
        if pos >= len(self._buffer):
            raise _Incomplete()
        kind = self._buffer[pos]
        line, after = self._line(pos + 1)
        if kind == ord("+"):
            return line.decode("utf-8", "replace"), after
        if kind == ord("-"):
            return ErrorReply(line.decode("utf-8", "replace")), after
        if kind == ord(":"):
            return self._integer(line), after
        if kind == ord("$"):
            size = self._integer(line)
            if size == -1:
                return None, after
            if size < 0 or size > self._max_bulk:
                raise ProtocolError("bulk length %d out of range" % size)
            if len(self._buffer) < after + size + 2:
                raise _Incomplete()
            if self._buffer[after + size:after + size + 2] != b"\r\n":
                raise ProtocolError("bulk string not ended by CR LF")
            return bytes(self._buffer[after:after + size]), after + size + 2
        if kind == ord("*"):
            count = self._integer(line)
            if count == -1:
                return None, after
            if count < 0 or count > self._max_elements:
                raise ProtocolError("array length %d out of range" % count)
            if depth + 1 > self._max_depth:
                raise ProtocolError("arrays nested deeper than %d" % self._max_depth)
            items = []
            for _ in range(count):
                item, after = self._parse(after, depth + 1)
                items.append(item)
            return items, after
        raise ProtocolError("unknown reply type byte 0x%02x" % kind)
