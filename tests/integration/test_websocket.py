"""Stage 4 and the feed's read rules, against the raw-socket feed server of ws_fixture."""

import json
import re
import struct
import time

import pytest

from conftest import free_port, run_tool, sanitized, wire_version
from http_fixtures import make_ca, make_chain, tls_server_context
from ws_fixture import FeedServer, Sleep, tick
from ws_wire import deflated, frame

TOKEN = "tok-Secret-42"
FATAL = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d WebSocket connection failed: (.*)\n$")


def run(server, redis, duration="1s", token=TOKEN, ws=None, backend=None, env=None, extra=()):
    args = ["-backend", backend or server.url, "-redis", redis.addr,
            "-ws", ws or server.ws_url, "-duration", duration]
    if token is not None:
        args += ["-token", token]
    return run_tool(args + list(extra), env=env, timeout=90)


def fatal_text(res):
    assert res.returncode == 1, res.stdout.decode() + res.stderr.decode()
    m = FATAL.match(res.stderr.decode())
    assert m, res.stderr
    assert b"WebSocket connected" not in res.stdout
    return m.group(1)


def total(res):
    assert res.returncode == 0, res.stdout.decode() + res.stderr.decode()
    m = re.search(r"^Total ticks received: (\d+)$", res.stdout.decode(), re.M)
    assert m, res.stdout.decode()
    return int(m.group(1))


def symbols(res):
    out = res.stdout.decode()
    section = out.split("Symbols received:\n", 1)[1].split("\n\n", 1)[0]
    return dict((k.strip(), int(v)) for k, v in
                (line.rsplit(":", 1) for line in section.splitlines() if line.strip()))


def request_lines(head):
    return head.decode().split("\r\n")


# --- stage 4: the handshake ------------------------------------------------------------

@pytest.mark.parametrize("suffix,token,target", [
    ("", TOKEN, "/ws?token=" + TOKEN),
    ("/", TOKEN, "//ws?token=" + TOKEN),
    # The token goes in as typed, but for the bytes a query cannot hold or that would end
    # the parameter, which go percent-encoded.
    ("", "t/?:@=x!$'()*,;~", "/ws?token=t/?:@=x!$'()*,;~"),
    ("", "t%zz?x", "/ws?token=t%25zz?x"),
    ("", "abc def#frag&x=\u00e9+1", "/ws?token=abc%20def%23frag%26x=%C3%A9%2B1"),
    ("", '"<>[\\]^`{|}\x7f\x01', "/ws?token=%22%3C%3E%5B%5C%5D%5E%60%7B%7C%7D%7F%01"),
])
def test_upgrade_request_lines_in_order(redis_server, suffix, token, target):
    with FeedServer() as server:
        res = run(server, redis_server, duration="0s", token=token, ws=server.ws_url + suffix)
        assert res.returncode == 0, res.stderr
        assert "\n4. Connecting WebSocket...\n   ✓ WebSocket connected\n" in res.stdout.decode()
        assert len(server.upgrades) == 1
        assert server.upgrades[0].startswith(f"GET {target} HTTP/1.1\r\n".encode())
        lines = request_lines(server.upgrades[0])
        assert lines[1] == f"Host: 127.0.0.1:{server.port}"
        assert lines[2] == "User-Agent: mdp-e2e/" + wire_version().decode()
        assert lines[3] == "Connection: Upgrade"
        assert re.fullmatch(r"Sec-WebSocket-Key: [A-Za-z0-9+/]{22}==", lines[4])
        assert lines[5:] == ["Sec-WebSocket-Version: 13", "Upgrade: websocket", "", ""]


def test_default_url_uses_localhost_port_8080(redis_server):
    try:
        server = FeedServer(port=8080)
    except OSError:
        pytest.skip("port 8080 is taken")
    with server:
        res = run_tool(["-redis", redis_server.addr, "-token", "t1", "-duration", "0s"])
        assert res.returncode == 0, res.stderr
        lines = request_lines(server.upgrades[0])
        assert lines[0] == "GET /ws?token=t1 HTTP/1.1"
        assert lines[1] == "Host: localhost:8080"


def test_keys_differ_between_runs(redis_server):
    with FeedServer() as server:
        for _ in range(2):
            assert run(server, redis_server, duration="0s").returncode == 0
        keys = {request_lines(h)[4] for h in server.upgrades}
        assert len(keys) == 2


@pytest.mark.parametrize("answer", ["status401", "status403", "bad_accept", "no_upgrade",
                                    "no_connection"])
def test_unacceptable_answers_are_a_bad_handshake(redis_server, answer):
    with FeedServer(answer=answer) as server:
        assert fatal_text(run(server, redis_server)) == "websocket: bad handshake"


@pytest.mark.parametrize("answer,text", [
    (b"", "EOF"),
    (b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n", "unexpected EOF"),
    (b"HTTP/1.1 101 Switching Protocols\r\n\x1b[31mred\r\n\r\n",
     'malformed MIME header line: "\\x1b[31mred"'),
])
def test_answer_cut_short_or_garbled(redis_server, answer, text):
    with FeedServer(answer=answer) as server:
        assert fatal_text(run(server, redis_server)) == text


@pytest.mark.parametrize("extensions", [
    "permessage-deflate; server_no_context_takeover",
    "permessage-deflate; client_no_context_takeover",
    "permessage-deflate",
])
def test_compression_without_both_no_takeover_parameters(redis_server, extensions):
    with FeedServer(extensions=extensions) as server:
        assert fatal_text(run(server, redis_server)) == "websocket: invalid compression negotiation"


def test_handshake_gives_up_after_five_seconds(redis_server):
    with FeedServer(answer="silent") as server:
        start = time.monotonic()
        res = run(server, redis_server)
        elapsed = time.monotonic() - start
        text = fatal_text(res)
        assert text.startswith("read tcp 127.0.0.1:") and text.endswith(": i/o timeout")
        assert 4.5 <= elapsed <= (15 if sanitized() else 8)


@pytest.mark.parametrize("ws", ["http://127.0.0.1:{port}", "HTTPS://127.0.0.1:{port}",
                                "ws://user:pw@127.0.0.1:{port}", "ftp://127.0.0.1:{port}"])
def test_other_schemes_and_user_info_fail_without_traffic(redis_server, ws):
    with FeedServer() as backend, FeedServer() as feed:
        res = run(backend, redis_server, ws=ws.format(port=feed.port))
        assert fatal_text(res) == "malformed ws or wss URL"
        time.sleep(0.2)
        assert feed.connections == 0


def test_unparsable_url_does_not_show_the_token(redis_server):
    with FeedServer() as server:
        res = run(server, redis_server, ws="ws://bad host:1", token="S3cr3t%zz")
        text = fatal_text(res)
        assert text == 'parse "ws://bad host:1/ws?token=xxxxx": invalid character " " in host name'
        assert b"S3cr3t" not in res.stdout + res.stderr


def test_refused_connection_names_the_address(redis_server):
    port = free_port()
    with FeedServer() as server:
        res = run(server, redis_server, ws=f"ws://127.0.0.1:{port}")
        assert fatal_text(res) == f"dial tcp 127.0.0.1:{port}: connect: connection refused"


def test_unknown_host(redis_server):
    with FeedServer() as server:
        res = run(server, redis_server, ws="ws://nosuch.invalid")
        assert fatal_text(res) == "dial tcp: lookup nosuch.invalid: no such host"


# --- stage 5: what a read gives -----------------------------------------------------------

def test_fragments_binary_and_garbage(redis_server):
    t = tick("GBPUSD")
    script = [
        frame(tick("EURUSD")), frame(tick("EURUSD")),
        frame(tick("USDJPY", bid=150.1, ask=150.11), opcode=0x2),       # binary counts
        frame(t[:10], opcode=0x1, fin=False), frame(b"ping!", opcode=0x9),
        frame(t[10:20], opcode=0x0, fin=False), frame(b"", opcode=0xA),
        frame(t[20:], opcode=0x0),                                       # joined: one tick
        frame(tick("EURUSD") + " x"),                                    # trailing garbage
        frame(tick("EURUSD") + "\n"),                                    # trailing newline ok
        frame(tick("EURUSD", type="Market_Tick")),                       # type is exact
        frame(tick("EURUSD", type="heartbeat")),
        frame("not json"),
        frame(""),
    ]
    with FeedServer(script) as server:
        res = run(server, redis_server)
        assert total(res) == 5
        assert symbols(res) == {"EURUSD": 3, "USDJPY": 1, "GBPUSD": 1}
        assert "   Invalid tick: " not in res.stdout.decode()
        assert server.feed_done.wait(10)
        assert server.client_frames == [(0xA, b"ping!")]


def test_compressed_feed(redis_server):
    t = deflated(tick("AUDUSD"))
    script = [
        frame(deflated(tick("EURUSD")), rsv=4),
        frame(tick("EURUSD")),                                           # uncompressed too
        frame(t[:7], fin=False, rsv=4), frame(t[7:], opcode=0x0),        # fragmented
        frame(deflated(tick("GBPUSD")), opcode=0x2, rsv=4),
    ]
    with FeedServer(script, extensions="permessage-deflate; server_no_context_takeover; "
                                       "client_no_context_takeover") as server:
        res = run(server, redis_server)
        assert total(res) == 4
        assert symbols(res) == {"EURUSD": 2, "AUDUSD": 1, "GBPUSD": 1}


def test_invalid_ticks_and_progress_line_at_500(redis_server):
    script = [frame(tick("EURUSD")) for _ in range(497)]
    script += [frame(tick("EURUSD", bid=0)), frame(tick("EURUSD")),
               frame(json.dumps({"type": "market_tick", "bid": 1.1, "ask": 1.2}))]
    script += [frame(tick("EURUSD")) for _ in range(5)]
    with FeedServer(script) as server:
        res = run(server, redis_server, duration="2s")
        out = res.stdout.decode()
        assert total(res) == 505
        lines = [l for l in out.splitlines()
                 if l.startswith("   Invalid tick: ") or l.startswith("   Received ")]
        assert len(lines) == 3
        assert lines[0].startswith("   Invalid tick: {market_tick EURUSD 0 1.1001 ")
        assert lines[1] == "   Invalid tick: {market_tick  1.1 1.2 0 0 }"
        assert lines[2] == "   Received 500 ticks, 498 valid"


def test_pings_get_pongs_with_the_same_data(redis_server):
    script = [frame(b"first", opcode=0x9), frame(tick()), frame(b"", opcode=0x9),
              frame(bytes(range(125)), opcode=0x9), frame(tick())]
    with FeedServer(script) as server:
        res = run(server, redis_server)
        assert total(res) == 2
        assert server.feed_done.wait(10)
        assert server.client_frames == [(0xA, b"first"), (0xA, b""), (0xA, bytes(range(125)))]
        assert server.feed_end == "eof"  # closed without a close frame


@pytest.mark.parametrize("payload,echo", [
    (struct.pack("!H", 1001) + b"going away", struct.pack("!H", 1001)),
    (struct.pack("!H", 4000), struct.pack("!H", 4000)),
    (b"", b""),
])
def test_close_is_echoed_and_nothing_more_is_counted(redis_server, payload, echo):
    script = [frame(tick()), frame(payload, opcode=0x8), frame(tick()), frame(tick())]
    with FeedServer(script) as server:
        start = time.monotonic()
        res = run(server, redis_server, duration="1500ms")
        elapsed = time.monotonic() - start
        assert total(res) == 1
        assert elapsed >= 1.5  # the stage still ends at the period
        server.feed_done.wait(10)
        assert server.client_frames == [(0x8, echo)]


VIOLATIONS = {
    "rsv2": frame(tick(), rsv=2),
    "rsv3": frame(tick(), rsv=1),
    "rsv1 without compression": frame(tick(), rsv=4),
    "continuation without a message": frame(tick(), opcode=0x0),
    "data frame inside a fragmented message": frame(b"{", fin=False) + frame(tick()),
    "reserved opcode 3": frame(tick(), opcode=0x3),
    "reserved opcode 11": frame(b"", opcode=0xB),
    "fragmented ping": frame(b"p", opcode=0x9, fin=False),
    "ping longer than 125": frame(b"p" * 126, opcode=0x9),
    "masked frame": bytes([0x81, 0x80 | 2]) + b"\x00\x00\x00\x00{}",
    "close code 1005": frame(struct.pack("!H", 1005), opcode=0x8),
    "close code 2999": frame(struct.pack("!H", 2999), opcode=0x8),
    "one-byte close": frame(b"\x03", opcode=0x8),
    "close reason not UTF-8": frame(struct.pack("!H", 1000) + b"\xff\xfe", opcode=0x8),
    "64-bit length with top bit": bytes([0x82, 127]) + struct.pack("!Q", 1 << 63) + b"x",
}


@pytest.mark.parametrize("name", list(VIOLATIONS))
def test_protocol_violation_closes_with_1002(redis_server, name):
    script = [frame(tick()), VIOLATIONS[name], frame(tick()), frame(tick())]
    with FeedServer(script) as server:
        res = run(server, redis_server)
        assert total(res) == 1
        server.feed_done.wait(10)
        assert len(server.client_frames) == 1, server.client_frames
        opcode, payload = server.client_frames[0]
        assert opcode == 0x8
        assert struct.unpack("!H", payload[:2])[0] == 1002
        assert 0 < len(payload) - 2 <= 123
        payload[2:].decode("utf-8")


def test_undecodable_compressed_message_closes_with_1002(redis_server):
    script = [frame(tick()), frame(b"\xff\xff\xff", rsv=4), frame(tick())]
    with FeedServer(script, extensions="permessage-deflate; client_no_context_takeover; "
                                       "server_no_context_takeover") as server:
        res = run(server, redis_server)
        assert total(res) == 1
        server.feed_done.wait(10)
        assert [(op, p[:2]) for op, p in server.client_frames] == [(0x8, b"\x03\xea")]


def test_huge_announced_frame_does_not_crash(redis_server):
    """A frame announcing more than the 64 MiB message cap fails the read at its header,
    answered with a close frame of status 1009 (message too big)."""
    script = [frame(tick()), bytes([0x82, 127]) + struct.pack("!Q", 1 << 40) + b"x" * 1000]
    with FeedServer(script) as server:
        res = run(server, redis_server, duration="1s")
        assert total(res) == 1
        assert server.feed_done.wait(10)
        assert server.client_frames == [(0x8, b"\x03\xf1read limit exceeded")]


def test_feed_silent_for_more_than_two_seconds(redis_server):
    script = [frame(tick()) for _ in range(3)] + [Sleep(2.6)] + [frame(tick()) for _ in range(3)]
    with FeedServer(script) as server:
        start = time.monotonic()
        res = run(server, redis_server, duration="4s")
        elapsed = time.monotonic() - start
        assert total(res) == 3
        assert 4 <= elapsed <= (12 if sanitized() else 7.5)


# --- wss --------------------------------------------------------------------------------

@pytest.fixture
def test_ca(tmp_path):
    return make_ca(tmp_path)


def test_wss_feed_with_a_test_ca(redis_server, test_ca):
    ca, cert, key = test_ca
    script = [frame(tick()), frame(b"over tls", opcode=0x9), frame(tick("GBPUSD"))]
    with FeedServer() as backend, \
            FeedServer(script, tls_context=tls_server_context(cert, key)) as feed:
        res = run(backend, redis_server, ws=feed.ws_url, env={"SSL_CERT_FILE": ca})
        assert total(res) == 2
        assert feed.feed_done.wait(10)
        assert feed.client_frames == [(0xA, b"over tls")]
        assert feed.feed_end == "close_notify"


def test_wss_with_an_untrusted_certificate(redis_server, test_ca):
    _, cert, key = test_ca
    with FeedServer() as backend, \
            FeedServer(tls_context=tls_server_context(cert, key)) as feed:
        res = run(backend, redis_server, ws=feed.ws_url, env={"SSL_CERT_FILE": "/dev/null"})
        assert fatal_text(res) == ("tls: failed to verify certificate: "
                                   "x509: certificate signed by unknown authority")


def test_wss_refuses_the_partial_chain_that_https_accepts_in_the_same_run(redis_server,
                                                                         tmp_path):
    # One server for the backend over HTTPS and the feed over WSS, its certificate issued
    # by an intermediate that -cacert trusts without its root. HTTPS accepts the chain, as
    # libcurl always has (it takes any trusted certificate as an anchor), through the root
    # store it shares with the WebSocket client; that sharing must not carry the partial
    # chain over: the feed's check stays as strict as before.
    _, intermediate, chain, key = make_chain(tmp_path)
    with FeedServer(tls_context=tls_server_context(chain, key)) as server:
        res = run(server, redis_server, extra=["-cacert", intermediate])
        assert "\u2713 Backend OK" in res.stdout.decode()
        assert fatal_text(res) == ("tls: failed to verify certificate: "
                                   "x509: certificate signed by unknown authority")


def test_wss_host_name_must_match_the_certificate(redis_server, tmp_path):
    ca, cert, key = make_ca(tmp_path, names=("other.example",))
    with FeedServer() as backend, \
            FeedServer(tls_context=tls_server_context(cert, key)) as feed:
        res = run(backend, redis_server, ws=feed.ws_url, env={"SSL_CERT_FILE": ca})
        assert fatal_text(res) == ("tls: failed to verify certificate: "
                                   "x509: certificate is not valid for 127.0.0.1")


def test_wss_in_capitals_connects_to_port_443(redis_server, test_ca):
    ca, cert, key = test_ca
    try:
        feed = FeedServer([frame(tick())], tls_context=tls_server_context(cert, key), port=443)
    except OSError:
        pytest.skip("port 443 is taken")
    with FeedServer() as backend, feed:
        res = run(backend, redis_server, ws="WSS://localhost", env={"SSL_CERT_FILE": ca})
        assert total(res) == 1
        assert request_lines(feed.upgrades[0])[1] == "Host: localhost"
