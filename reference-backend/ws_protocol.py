"""The server side of the WebSocket protocol (RFC 6455), without any I/O.

accept_key() answers the opening handshake, encode_frame() builds the server's unmasked
frames, and FrameReader parses the client's masked frames incrementally from whatever bytes
have arrived. The reader holds at most one frame header and one payload up to its limit; a
payload is taken only when all of its bytes are there, never allocated ahead from the
announced length. Extensions are never negotiated, so every RSV bit must be clear.
"""

import base64
import hashlib

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"  # RFC 6455 §1.3

OP_CONTINUATION = 0x0
OP_TEXT = 0x1
OP_BINARY = 0x2
OP_CLOSE = 0x8
OP_PING = 0x9
OP_PONG = 0xA
_KNOWN_OPCODES = {OP_CONTINUATION, OP_TEXT, OP_BINARY, OP_CLOSE, OP_PING, OP_PONG}

CLOSE_NORMAL = 1000
CLOSE_GOING_AWAY = 1001
CLOSE_PROTOCOL_ERROR = 1002
CLOSE_INVALID_DATA = 1007
CLOSE_TOO_BIG = 1009


class ProtocolError(Exception):
    """The client broke RFC 6455; `code` is the close status to send back."""

    def __init__(self, code, reason):
        super().__init__(reason)
        self.code = code
        self.reason = reason


def handshake_key_ok(key):
    """RFC 6455 §4.2.1: the key is the base64 form of 16 bytes."""
    try:
        return len(base64.b64decode(key.encode("ascii"), validate=True)) == 16
    except (ValueError, UnicodeEncodeError):
        return False


def accept_key(key):
    """RFC 6455 §4.2.2: base64(SHA-1(key + GUID))."""
    return base64.b64encode(hashlib.sha1(key.encode("ascii") + GUID).digest()).decode("ascii")


def encode_frame(opcode, payload=b"", fin=True):
    """One unmasked server frame (RFC 6455 §5.2)."""
    head = bytearray([(0x80 if fin else 0) | opcode])
    size = len(payload)
    if size < 126:
        head.append(size)
    elif size < 1 << 16:
        head.append(126)
        head += size.to_bytes(2, "big")
    else:
        head.append(127)
        head += size.to_bytes(8, "big")
    return bytes(head) + payload


def encode_close(code=None, reason=""):
    """A close frame; the reason is cut so the payload stays within 125 bytes."""
    if code is None:
        return encode_frame(OP_CLOSE)
    data = reason.encode("utf-8")[:123]
    while data:
        try:
            data.decode("utf-8")
            break
        except UnicodeDecodeError:
            data = data[:-1]
    return encode_frame(OP_CLOSE, code.to_bytes(2, "big") + data)


def close_code_allowed(code):
    """RFC 6455 §7.4: the codes an endpoint may send in a close frame."""
    return code in (1000, 1001, 1002, 1003, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014) \
        or 3000 <= code <= 4999


def parse_close(payload):
    """Returns (code or None, reason) of a close frame; raises ProtocolError when invalid."""
    if not payload:
        return None, ""
    if len(payload) == 1:
        raise ProtocolError(CLOSE_PROTOCOL_ERROR, "close frame with a 1-byte payload")
    code = int.from_bytes(payload[:2], "big")
    if not close_code_allowed(code):
        raise ProtocolError(CLOSE_PROTOCOL_ERROR, f"close code {code} not allowed")
    try:
        reason = payload[2:].decode("utf-8")
    except UnicodeDecodeError:
        raise ProtocolError(CLOSE_INVALID_DATA, "close reason is not UTF-8") from None
    return code, reason


class Frame:
    __slots__ = ("fin", "opcode", "payload")

    def __init__(self, fin, opcode, payload):
        self.fin = fin
        self.opcode = opcode
        self.payload = payload


class FrameReader:
    """Parses client frames (RFC 6455 §5.2) and joins fragmented data messages.

    feed() appends bytes; next() returns the next control frame or complete data message as
    a Frame (data messages have fin set and the opcode of their first frame), or None while
    more bytes are needed. Raises ProtocolError for a frame the protocol forbids or a message
    over `max_message` bytes; the reader is unusable afterwards.
    """

    def __init__(self, max_message=1 << 20):
        self._buffer = bytearray()
        self._max_message = max_message
        self._fragments = None
        self._fragments_size = 0
        self._fragment_opcode = None

    def feed(self, data):
        self._buffer += data

    def next(self):
        while True:
            frame = self._next_frame()
            if frame is None:
                return None
            if frame.opcode >= OP_CLOSE:
                return frame
            if frame.opcode == OP_CONTINUATION:
                if self._fragments is None:
                    raise ProtocolError(CLOSE_PROTOCOL_ERROR, "continuation without a message")
            elif self._fragments is not None:
                raise ProtocolError(CLOSE_PROTOCOL_ERROR, "new message inside a fragmented one")
            else:
                if frame.fin:
                    return frame
                self._fragments, self._fragments_size = [], 0
                self._fragment_opcode = frame.opcode
            self._fragments_size += len(frame.payload)
            if self._fragments_size > self._max_message:
                raise ProtocolError(CLOSE_TOO_BIG, "message too big")
            self._fragments.append(frame.payload)
            if frame.fin:
                message = Frame(True, self._fragment_opcode, b"".join(self._fragments))
                self._fragments = None
                return message

    def _next_frame(self):
        buf = self._buffer
        if len(buf) < 2:
            return None
        first, second = buf[0], buf[1]
        if first & 0x70:
            raise ProtocolError(CLOSE_PROTOCOL_ERROR, "reserved bits set")
        opcode = first & 0x0F
        if opcode not in _KNOWN_OPCODES:
            raise ProtocolError(CLOSE_PROTOCOL_ERROR, f"unknown opcode {opcode}")
        fin = bool(first & 0x80)
        if not second & 0x80:
            raise ProtocolError(CLOSE_PROTOCOL_ERROR, "client frame not masked")
        size = second & 0x7F
        pos = 2
        if size == 126:
            if len(buf) < 4:
                return None
            size, pos = int.from_bytes(buf[2:4], "big"), 4
        elif size == 127:
            if len(buf) < 10:
                return None
            size, pos = int.from_bytes(buf[2:10], "big"), 10
            if size >> 63:
                raise ProtocolError(CLOSE_PROTOCOL_ERROR, "frame length has its top bit set")
        if opcode >= OP_CLOSE and (size > 125 or not fin):
            raise ProtocolError(CLOSE_PROTOCOL_ERROR, "bad control frame")
        if size > self._max_message:
            raise ProtocolError(CLOSE_TOO_BIG, "message too big")
        if len(buf) < pos + 4 + size:
            return None
        mask = bytes(buf[pos:pos + 4])
        pos += 4
        payload = _unmask(bytes(buf[pos:pos + size]), mask)
        del buf[:pos + size]
        return Frame(fin, opcode, payload)


def _unmask(data, mask):
    if not data:
        return data
    repeated = (mask * (len(data) // 4 + 1))[:len(data)]
    return (int.from_bytes(data, "big") ^ int.from_bytes(repeated, "big")).to_bytes(
        len(data), "big")
