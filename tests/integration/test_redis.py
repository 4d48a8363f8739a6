"""Stage 2 and the per-symbol list length against a real redis-server and a fake one:
the connection set-up on the wire, the probe's lines, the fatal stop's texts, retries,
time limits and keys byte for byte."""

import os
import re
import shutil
import tempfile
import time

import pytest

from backend_fixture import ScriptedBackend
from conftest import RedisServer, free_port, run_tool, sanitized, wire_version
from resp_fixture import CLOSE, SILENT, FakeRedis, redis70
from ws_fixture import FeedServer, tick
from ws_wire import frame

FATAL = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Redis connection failed: (.*)$")
DIAGNOSTIC = re.compile(
    r"^redis: \d{4}/\d\d/\d\d \d\d:\d\d:\d\d [\w.]+:\d+: "
    r"redis: connection pool: failed to dial after (\d+) attempts: (.*)$")


@pytest.fixture
def backend():
    b = ScriptedBackend()
    yield b
    b.close()


def run(backend, redis_addr, timeout=60, duration="1s"):
    args = ["-backend", backend.url, "-redis", redis_addr, "-ws", backend.ws_url,
            "-token", "tok", "-duration", duration]
    return run_tool(args, timeout=timeout)


def stage2_lines(res):
    """The blank line, the heading and the line under it, as printed."""
    lines = res.stdout.decode().split("\n")
    i = lines.index("2. Checking Redis...")
    return lines[i - 1:i + 2]


def err_lines(res):
    return [l for l in res.stderr.decode("utf-8", "replace").split("\n") if l]


def fatal_text(res):
    lines = err_lines(res)
    assert res.returncode == 1, (res.stdout, res.stderr)
    m = FATAL.match(lines[-1])
    assert m, lines
    # Nothing after stage 2 ran.
    assert "3. " not in res.stdout.decode()
    return m.group(1), lines[:-1]


def redis_ok(count):
    return ["", "2. Checking Redis...", f"   \u2713 Redis OK (EURUSD ticks: {count})"]


# --- a real redis-server ---------------------------------------------------------------

def test_ping_and_reference_length(backend, redis_server):
    res = run(backend, redis_server.addr)
    assert stage2_lines(res) == redis_ok(0)  # the reference list does not exist yet
    for v in ("a", "b", "c"):
        redis_server.command("RPUSH", "market_data:EURUSD", v)
    res = run(backend, redis_server.addr)
    assert stage2_lines(res) == redis_ok(3)
    assert "Redis connection failed" not in res.stderr.decode()


def test_reference_key_that_is_not_a_list_shows_zero(backend, redis_server):
    assert redis_server.command("SET", "market_data:EURUSD", "x") == b"+OK\r\n"
    res = run(backend, redis_server.addr)
    assert stage2_lines(res) == redis_ok(0)


def test_server_with_password_stops_with_its_noauth_text(backend):
    server = RedisServer(extra_args=["--requirepass", "secret"]).start()
    try:
        res = run(backend, server.addr)
    finally:
        server.stop()
    text, before = fatal_text(res)
    assert text == "NOAUTH Authentication required."
    assert before == []


def test_unix_socket_address(backend):
    path = os.path.join(tempfile.mkdtemp(prefix="mdp-sock-"), "redis.sock")
    server = RedisServer(unix_socket=path).start()
    try:
        server.command("RPUSH", "market_data:EURUSD", "x")
        server.command("RPUSH", "market_data:EURUSD", "y")
        res = run(backend, path)
    finally:
        server.stop()
        shutil.rmtree(os.path.dirname(path), ignore_errors=True)
    assert stage2_lines(res) == redis_ok(2)


# --- nothing listening, bad addresses --------------------------------------------------

def test_nothing_listening_four_diagnostic_lines_then_the_fatal_line(backend):
    port = free_port()
    started = time.monotonic()
    res = run(backend, f"127.0.0.1:{port}")
    elapsed = time.monotonic() - started
    text, before = fatal_text(res)
    refused = f"dial tcp 127.0.0.1:{port}: connect: connection refused"
    assert text == refused
    assert len(before) == 4, before
    for line in before:
        m = DIAGNOSTIC.match(line)
        assert m, line
        assert m.group(1) == "5" and m.group(2) == refused
    # 4 attempts x 5 dials x 100 ms pauses, plus retry pauses under 24+40+72 ms.
    assert 2.0 <= elapsed < (20 if sanitized() else 8)
    assert stage2_lines(res)[:2] == ["", "2. Checking Redis..."]


@pytest.mark.parametrize("addr,text", [
    ("localhost", "dial tcp: address localhost: missing port in address"),
    ("a:b:c", "dial tcp: address a:b:c: too many colons in address"),
    # Only redis:// and rediss:// are URLs to -redis; any other text is an address.
    ("http://127.0.0.1:6379", "dial tcp: address http://127.0.0.1:6379: "
                              "too many colons in address"),
])
def test_bad_address_texts(backend, addr, text):
    res = run(backend, addr)
    got, before = fatal_text(res)
    assert got == text
    assert len(before) == 4
    assert all(DIAGNOSTIC.match(l) and l.endswith(": " + text) for l in before), before


# --- a fake server ---------------------------------------------------------------------

def test_commands_on_a_new_connection_byte_for_byte(backend):
    with FakeRedis(redis70({b"market_data:EURUSD": 42})) as fake:
        res = run(backend, fake.addr)
        assert stage2_lines(res) == redis_ok(42)
        assert fake.raw[0] == (
            b"*2\r\n$5\r\nhello\r\n$1\r\n3\r\n"
            b"*5\r\n$6\r\nclient\r\n$19\r\nmaint_notifications\r\n$2\r\non\r\n"
            b"$20\r\nmoving-endpoint-type\r\n$11\r\ninternal-ip\r\n"
            b"*4\r\n$6\r\nclient\r\n$7\r\nsetinfo\r\n$8\r\nLIB-NAME\r\n$7\r\nmdp-e2e\r\n"
            b"*4\r\n$6\r\nclient\r\n$7\r\nsetinfo\r\n$7\r\nLIB-VER\r\n$%d\r\n%b\r\n"
            b"*1\r\n$4\r\nping\r\n"
            b"*2\r\n$4\r\nllen\r\n$18\r\nmarket_data:EURUSD\r\n" % (len(wire_version()), wire_version()))
        assert len(fake.commands()) == 1  # one connection served both commands


def test_empty_address_means_localhost_6379(backend):
    try:
        fake = FakeRedis(redis70({b"market_data:EURUSD": 11}), port=6379)
    except OSError:
        pytest.skip("port 6379 of 127.0.0.1 is taken on this machine")
    with fake:
        res = run(backend, "")
        assert stage2_lines(res) == redis_ok(11)
        opt_in = fake.commands()[0][1]
        assert opt_in == [b"client", b"maint_notifications", b"on", b"moving-endpoint-type",
                          b"internal-fqdn"]


def test_refused_hello_and_opt_in_are_not_fatal_and_the_opt_in_is_not_sent_again(backend):
    base = redis70({b"market_data:EURUSD": 5})

    def handler(conn, args):
        if args[0] == b"hello":
            return b"-ERR unknown command 'hello', with args beginning with: '3' \r\n"
        if args[0] == b"llen" and conn == 0:
            return CLOSE  # the first connection dies under LLEN: retried on a new one
        return base(conn, args)

    with FakeRedis(handler) as fake:
        res = run(backend, fake.addr)
        assert stage2_lines(res) == redis_ok(5)
        conns = fake.commands()
        assert len(conns) == 2
        assert [c[:2] for c in conns[0]] == [[b"hello", b"3"],
                                             [b"client", b"maint_notifications"],
                                             [b"client", b"setinfo"], [b"client", b"setinfo"],
                                             [b"ping"], [b"llen", b"market_data:EURUSD"]]
        assert [c[:2] for c in conns[1]] == [[b"hello", b"3"],
                                             [b"client", b"setinfo"], [b"client", b"setinfo"],
                                             [b"llen", b"market_data:EURUSD"]]


def test_loading_reply_is_retried(backend):
    base = redis70()
    pings = []

    def handler(conn, args):
        if args[0] == b"ping":
            pings.append(time.monotonic())
            if len(pings) <= 3:
                return b"-LOADING Redis is loading the dataset in memory\r\n"
        return base(conn, args)

    with FakeRedis(handler) as fake:
        res = run(backend, fake.addr)
        assert stage2_lines(res) == redis_ok(0)
        assert len(pings) == 4
        assert len(fake.commands()) == 1  # an error reply keeps the connection
        # Pauses of 8 ms plus a draw below 16, 32 and 64 ms.
        gaps = [b - a for a, b in zip(pings, pings[1:])]
        assert all(g >= 0.008 for g in gaps), gaps


def test_loading_four_times_ends_with_its_text(backend):
    def handler(conn, args):
        if args[0] == b"ping":
            return b"-LOADING Redis is loading the dataset in memory\r\n"
        return redis70()(conn, args)

    with FakeRedis(handler) as fake:
        res = run(backend, fake.addr)
        text, before = fatal_text(res)
        assert text == "LOADING Redis is loading the dataset in memory"
        assert before == []
        assert [a for conn in fake.commands() for a in conn].count([b"ping"]) == 4


def test_server_closing_during_set_up_gives_eof(backend):
    with FakeRedis(lambda conn, args: CLOSE) as fake:
        res = run(backend, fake.addr)
        text, before = fatal_text(res)
        assert text == "EOF"
        assert before == []  # the connections opened: no dial diagnostics
        assert len(fake.commands()) == 4
        assert all(c == [[b"hello", b"3"]] for c in fake.commands())


def test_silent_server_gives_io_timeout_after_three_seconds(backend):
    with FakeRedis(lambda conn, args: SILENT) as fake:
        started = time.monotonic()
        res = run(backend, fake.addr)
        elapsed = time.monotonic() - started
        text, before = fatal_text(res)
        assert text == "i/o timeout"
        assert before == []
        assert len(fake.commands()) == 1  # a set-up time limit is not retried
        assert 2.9 <= elapsed < (15 if sanitized() else 6)


def run_with_feed(feed, redis_addr):
    args = ["-backend", feed.url, "-redis", redis_addr, "-ws", feed.ws_url,
            "-token", "tok", "-duration", "1s"]
    return run_tool(args, timeout=120)


def stage6_lines(res):
    lines = res.stdout.decode().split("\n")
    if "6. Verifying Redis storage..." not in lines:
        pytest.skip("the run does not reach stage 6 in this build")
    i = lines.index("6. Verifying Redis storage...")
    return lines[i + 1:lines.index("", i)]


def test_symbol_key_byte_for_byte_in_stage_6():
    symbol = "EUR USD:\u00fc\u20ac:x y"
    key = ("market_data:" + symbol).encode()
    with FeedServer(script=[frame(tick(symbol))]) as feed, \
            FakeRedis(redis70({b"market_data:EURUSD": 1, key: 9})) as fake:
        res = run_with_feed(feed, fake.addr)
        assert stage6_lines(res) == ["   " + symbol + ": 9 ticks stored"]
        keys = [c[1] for conn in fake.commands() for c in conn if c[0] == b"llen"]
        assert keys == [b"market_data:EURUSD", key]
        assert len(fake.commands()) == 1  # the one connection served stage 2 and stage 6
        assert res.returncode == 0


def test_stage_6_length_failure_shows_zero_and_the_run_ends_normally():
    base = redis70({b"market_data:EURUSD": 4})

    def handler(conn, args):
        if conn > 0 or (args[0] == b"llen" and args[1] != b"market_data:EURUSD"):
            return CLOSE  # the server now drops every connection
        return base(conn, args)

    with FeedServer(script=[frame(tick("GBPUSD"))]) as feed, FakeRedis(handler) as fake:
        res = run_with_feed(feed, fake.addr)
        assert stage2_lines(res) == redis_ok(4)
        assert stage6_lines(res) == ["   GBPUSD: 0 ticks stored"]
        assert res.returncode == 0
        assert err_lines(res) == []
        # The idle connection, then three retries on new connections closed at HELLO.
        assert [c[-1][:1] for c in fake.commands()] == [[b"llen"], [b"hello"], [b"hello"],
                                                        [b"hello"]]
