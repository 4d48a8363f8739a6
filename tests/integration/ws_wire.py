"""The WebSocket wire as the fixtures write and read it (RFC 6455): the accept value of the
handshake, frames (a server's unmasked, a client's masked), permessage-deflate payloads
(RFC 7692) and the parse of what a client sent. No sockets here."""

import base64
import hashlib
import os
import struct
import zlib

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"  # RFC 6455 section 1.3


def accept_for(key):
    """The Sec-WebSocket-Accept value for the client's Sec-WebSocket-Key `key` (text)."""
    return base64.b64encode(hashlib.sha1(key.encode() + GUID).digest()).decode()


def frame(payload, opcode=0x1, fin=True, rsv=0, length=None, mask=None):
    """One frame. `rsv` is the three reserved bits (4 = RSV1); `length` overrides the
    announced payload length; `mask` (four bytes, or True for random ones) masks it as a
    client does, and without it the frame is unmasked, as a server sends it."""
    if isinstance(payload, str):
        payload = payload.encode()
    if mask is True:
        mask = os.urandom(4)
    n = len(payload) if length is None else length
    b0 = (0x80 if fin else 0) | (rsv << 4) | opcode
    masked = 0x80 if mask else 0
    if n < 126:
        head = struct.pack("!BB", b0, masked | n)
    elif n < 65536:
        head = struct.pack("!BBH", b0, masked | 126, n)
    else:
        head = struct.pack("!BBQ", b0, masked | 127, n)
    if mask:
        head += mask
        payload = bytes(c ^ mask[i % 4] for i, c in enumerate(payload))
    return head + payload


def deflated(text):
    """`text` as a permessage-deflate payload: raw DEFLATE, sync-flushed, tail removed."""
    if isinstance(text, str):
        text = text.encode()
    c = zlib.compressobj(zlib.Z_DEFAULT_COMPRESSION, zlib.DEFLATED, -15)
    data = c.compress(text) + c.flush(zlib.Z_SYNC_FLUSH)
    assert data.endswith(b"\x00\x00\xff\xff")
    return data[:-4]


def parse_client_frames(data):
    """(opcode, payload) of each whole masked frame in `data`; None for an unmasked one."""
    out = []
    while len(data) >= 2:
        b0, b1 = data[0], data[1]
        n = b1 & 0x7F
        pos = 2
        if n == 126:
            n = struct.unpack("!H", data[2:4])[0]
            pos = 4
        elif n == 127:
            n = struct.unpack("!Q", data[2:10])[0]
            pos = 10
        if not b1 & 0x80:
            out.append(None)
            break
        mask = data[pos:pos + 4]
        pos += 4
        if len(data) < pos + n:
            break
        payload = bytes(c ^ mask[i % 4] for i, c in enumerate(data[pos:pos + n]))
        out.append((b0 & 0x0F, payload))
        data = data[pos + n:]
    return out
