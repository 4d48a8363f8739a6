"""The reference backend on its own, driven over HTTP, WebSocket and Redis by small clients in
the tests: statistics, login, the feed and its ticks, the Redis lists, the fault knobs,
start-up errors and shutdown. Also its two protocol readers (RESP, WebSocket frames)."""

import importlib.util
import json
import signal
import socket
import struct
import subprocess
import time

import pytest

from backend_helpers import (BACKEND, BACKEND_DIR, PYTHON, PASSWORD, USERNAME, Backend,
                             WsClient, backend_env, tick_problem)
from conftest import RedisServer, free_port
import ws_wire

DEFAULT_SYMBOLS = {"EURUSD", "GBPUSD", "USDJPY", "AUDUSD", "USDCHF", "USDCAD", "NZDUSD", "EURGBP"}
TICK_MEMBERS = ["type", "symbol", "bid", "ask", "spread", "timestamp", "lp"]
COUNTERS = {"ticks_received": int, "ticks_processed": int, "ticks_dropped": int,
            "avg_latency_ms": float, "clients_connected": int, "ohlc_bars_generated": int,
            "quotes_distributed": int}


def load(name):
    found = importlib.util.spec_from_file_location("refbackend_" + name, BACKEND_DIR / f"{name}.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def now_ms():
    return int(time.time() * 1000)


def wait_for(condition, timeout=5.0, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(step)
    return condition()


def llen(redis, key):
    reply = redis.command("LLEN", key)
    assert reply.startswith(b":"), reply
    return int(reply[1:].strip())


@pytest.fixture(scope="module")
def backend(redis):
    with Backend(redis.addr, ["--quote-interval", "0.2"],
                 env={"MDP_BACKEND_TOKEN": "fixed-token"}) as b:
        yield b


def start_backend(redis, *args, env=None, login=True):
    return Backend(redis.addr, list(args), env=env, login=login).start()


# ---- statistics and HTTP

def test_statistics_have_the_seven_counters_and_they_move(backend):
    first = backend.stats()
    assert list(first) == list(COUNTERS)
    for name, kind in COUNTERS.items():
        assert type(first[name]) is kind, name
    time.sleep(1.2)
    second = backend.stats()
    assert second["ticks_received"] > first["ticks_received"]
    assert second["ticks_processed"] > first["ticks_processed"]
    assert second["ticks_processed"] + second["ticks_dropped"] <= second["ticks_received"]
    assert second["ticks_dropped"] == 0
    assert second["ohlc_bars_generated"] > first["ohlc_bars_generated"]
    assert 0 < second["avg_latency_ms"] < 100


def test_one_connection_serves_several_requests_like_the_tool_sends_them(backend):
    with socket.create_connection(("127.0.0.1", backend.port), timeout=5) as s:
        body = json.dumps({"password": PASSWORD, "username": USERNAME}, separators=(",", ":"))
        s.sendall(b"GET /api/admin/pipeline-stats HTTP/1.1\r\nHost: x\r\nUser-Agent: t\r\n"
                  b"Accept-Encoding: gzip\r\n\r\n"
                  + f"POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Length: {len(body)}\r\n"
                    f"Content-Type: application/json\r\nAccept-Encoding: gzip\r\n\r\n{body}"
                  .encode())
        data = b""
        while data.count(b"HTTP/1.1 200 OK") < 2 or not data.rstrip().endswith(b"}"):
            chunk = s.recv(65536)
            assert chunk, data
            data += chunk
    first, second = data.split(b"HTTP/1.1 200 OK")[1:]
    assert b'{"data":{' in first
    assert b'"token":"' in second
    assert b"Connection: close" not in data


@pytest.mark.parametrize("request_bytes, status", [
    (b"GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n", 404),
    (b"POST /api/admin/pipeline-stats HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405),
    (b"GET /api/login HTTP/1.1\r\nHost: x\r\n\r\n", 405),
    (b"GET / HTTP/2.0\r\nHost: x\r\n\r\n", 505),
    (b"NONSENSE\r\n\r\n", 400),
    (b"POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999\r\n\r\n", 413),
    (b"POST /api/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", 501),
    (b"GET / HTTP/1.1\r\nX-Big: " + b"a" * 20000 + b"\r\n\r\n", 431),
])
def test_bad_requests_get_an_error_status(backend, request_bytes, status):
    with socket.create_connection(("127.0.0.1", backend.port), timeout=5) as s:
        s.sendall(request_bytes)
        reply = b""
        while not reply.endswith(b"}"):
            chunk = s.recv(65536)
            assert chunk, reply
            reply += chunk
    assert reply.startswith(b"HTTP/1.1 %d " % status), reply[:80]
    assert b'{"error":' in reply


# ---- login

@pytest.mark.parametrize("body, status", [
    ({"username": USERNAME, "password": PASSWORD}, 200),
    ({"username": USERNAME, "password": PASSWORD + "x"}, 401),
    ({"username": USERNAME.upper(), "password": PASSWORD}, 401),
    ({"username": "", "password": ""}, 401),
    ({"username": USERNAME}, 400),
    ({"username": USERNAME, "password": 5}, 400),
    ([USERNAME, PASSWORD], 400),
    ("not json", 400),
    ('{"username": "\\ud800", "password": "x"}', 400),
    ('{"username": "u", "password": "a\\udfffb"}', 400),
])
def test_login_answers(backend, body, status):
    raw = body if isinstance(body, str) else json.dumps(body)
    got, answer = backend.request("POST", "/api/login", raw)
    assert got == status
    if status == 200:
        assert list(answer) == ["token"] and len(answer["token"]) >= 20
    elif status == 401:
        assert answer == {"error": "invalid credentials"}
    else:
        assert answer == {"error": "invalid request"}


def test_tokens_differ_per_login(backend):
    assert backend.token() != backend.token()


def test_without_login_settings_every_login_is_refused(redis):
    b = start_backend(redis, login=False)
    try:
        for username, password in [("", ""), (USERNAME, PASSWORD), ("admin", "admin")]:
            assert b.login(username, password) == (401, {"error": "invalid credentials"})
    finally:
        assert b.stop() == 0
    assert "login disabled" in b.stderr()


# ---- the feed

@pytest.mark.parametrize("token", [None, "", "unknown-token", "fixed-token-but-longer"])
def test_feed_refuses_an_unknown_token_with_401(backend, token):
    ws = WsClient(backend.port, token)
    try:
        assert ws.status == 401
        assert ws.body == {"error": "invalid token"}
    finally:
        ws.close()


def test_feed_takes_the_fixed_token_from_the_environment(backend):
    ws = WsClient(backend.port, "fixed-token")
    try:
        assert ws.status == 101
        assert ws.messages(1)
    finally:
        ws.close()


def test_feed_refuses_a_request_that_is_no_websocket_upgrade(backend):
    token = backend.token()
    assert backend.request("GET", f"/ws?token={token}")[0] == 426
    status, _ = backend.request("GET", f"/ws?token={token}", headers={
        "Upgrade": "websocket", "Connection": "Upgrade", "Sec-WebSocket-Version": "8",
        "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ=="})
    assert status == 426
    status, _ = backend.request("GET", f"/ws?token={token}", headers={
        "Upgrade": "websocket", "Connection": "Upgrade", "Sec-WebSocket-Version": "13",
        "Sec-WebSocket-Key": "short"})
    assert status == 400


def test_feed_pushes_valid_ticks_and_quotes_and_counts_the_client(backend):
    ws = WsClient(backend.port, backend.token())
    try:
        assert ws.status == 101
        assert "sec-websocket-extensions" not in ws.headers
        assert wait_for(lambda: backend.stats()["clients_connected"] == 1)
        messages = ws.messages(300, timeout=10)
        received_at = now_ms()
    finally:
        ws.close()
    ticks = [m for m in messages if m["type"] == "market_tick"]
    quotes = [m for m in messages if m["type"] == "quote"]
    assert len(ticks) + len(quotes) == len(messages)
    assert len(ticks) > 200 and quotes
    for tick in ticks:
        assert list(tick) == TICK_MEMBERS
        assert isinstance(tick["timestamp"], int) and isinstance(tick["bid"], float)
        assert tick["symbol"] in DEFAULT_SYMBOLS
        assert tick_problem(tick, received_at) is None, tick
        assert abs(received_at - tick["timestamp"]) < 15_000
        assert tick["spread"] == pytest.approx(tick["ask"] - tick["bid"], abs=1e-9)
    assert len({t["symbol"] for t in ticks}) == len(DEFAULT_SYMBOLS)
    assert len({t["lp"] for t in ticks}) >= 3
    assert quotes[0]["symbol"] in DEFAULT_SYMBOLS and quotes[0]["bid"] < quotes[0]["ask"]
    assert wait_for(lambda: backend.stats()["clients_connected"] == 0)
    assert backend.stats()["quotes_distributed"] >= len(quotes)


def test_feed_answers_a_ping_and_a_close(backend):
    ws = WsClient(backend.port, backend.token())
    try:
        ws.send_frame(0x9, b"are you there")
        deadline = time.monotonic() + 5
        while True:
            _, opcode, payload = ws.recv_frame(deadline - time.monotonic())
            if opcode == 0xA:
                assert payload == b"are you there"
                break
        ws.send_frame(0x8, (1000).to_bytes(2, "big") + b"bye")
        while True:
            _, opcode, payload = ws.recv_frame(deadline - time.monotonic())
            if opcode == 0x8:
                assert payload == (1000).to_bytes(2, "big")
                break
            assert opcode == 0x1  # ticks already in flight
        with pytest.raises(EOFError):
            ws.recv_frame(5)
    finally:
        ws.close()


@pytest.mark.parametrize("frame, code", [
    (dict(opcode=0x1, payload=b"hello", mask=False), 1002),  # clients must mask
    (dict(opcode=0x3, payload=b""), 1002),                   # undefined opcode
    (dict(opcode=0x9, payload=b"x" * 126), 1002),            # control frame too long
    (dict(opcode=0x8, payload=(999).to_bytes(2, "big")), 1002),
    (dict(opcode=0x0, payload=b"orphan"), 1002),
])
def test_feed_closes_with_1002_on_a_protocol_error(backend, frame, code):
    ws = WsClient(backend.port, backend.token())
    try:
        ws.send_frame(**frame)
        deadline = time.monotonic() + 5
        while True:
            _, opcode, payload = ws.recv_frame(deadline - time.monotonic())
            if opcode == 0x8:
                assert int.from_bytes(payload[:2], "big") == code
                break
    finally:
        ws.close()


def test_redis_lists_grow_and_are_trimmed_to_the_cap(redis_server):
    redis = redis_server
    b = start_backend(redis, "--redis-cap", "40", "--symbols", "EURUSD,GBPUSD",
                      "--rate", "400")
    try:
        assert wait_for(lambda: llen(redis, "market_data:GBPUSD") >= 10)
        assert wait_for(lambda: llen(redis, "market_data:EURUSD") == 40, timeout=5)
        time.sleep(0.5)
        assert llen(redis, "market_data:EURUSD") == 40
        newest = redis.command("LINDEX", "market_data:EURUSD", "-1").split(b"\r\n")[1]
        tick = json.loads(newest)
        assert list(tick) == TICK_MEMBERS and tick["symbol"] == "EURUSD"
        assert now_ms() - tick["timestamp"] < 5000
    finally:
        assert b.stop() == 0


def test_storage_knobs_stop_writing_and_skip_a_symbol_while_the_feed_goes_on(redis_server):
    redis = redis_server
    b = start_backend(redis, "--symbols", "EURUSD,GBPUSD", "--rate", "400",
                      "--storage-stop-after", "0.5", "--storage-skip-symbol", "GBPUSD",
                      "--quote-interval", "0")
    try:
        assert wait_for(lambda: llen(redis, "market_data:EURUSD") > 0)
        time.sleep(0.8)
        stored = llen(redis, "market_data:EURUSD")
        ws = WsClient(b.port, b.token())
        symbols = set()
        for _ in range(200):
            frame = json.loads(ws.recv_frame(2.0)[2])
            symbols.add(frame.get("symbol"))
        ws.close()
        assert {"EURUSD", "GBPUSD"} <= symbols
        assert llen(redis, "market_data:EURUSD") == stored
        assert llen(redis, "market_data:GBPUSD") == 0
    finally:
        assert b.stop() == 0
    assert "storage stops after 0.5s" in b.stderr() and "GBPUSD never stored" in b.stderr()


def test_backend_outlives_a_redis_restart_and_stores_again(redis_server):
    b = start_backend(redis_server)
    try:
        assert wait_for(lambda: llen(redis_server, "market_data:EURUSD") > 0)
        redis_server.stop()
        time.sleep(0.5)
        before = b.stats()["ticks_processed"]
        again = RedisServer(port=redis_server.port).start()
        try:
            assert wait_for(lambda: llen(again, "market_data:EURUSD") > 0, timeout=5)
            assert b.stats()["ticks_processed"] > before
        finally:
            again.stop()
    finally:
        assert b.stop() == 0
    log = b.stderr()
    assert "ticks are not stored until it is back" in log
    assert "connected again" in log


# ---- fault knobs

def collect_ticks(b, count, timeout=10.0):
    ws = WsClient(b.port, b.token())
    try:
        return [m for m in ws.messages(count, timeout) if m["type"] == "market_tick"]
    finally:
        ws.close()


def test_invalid_ratio_breaks_ticks_in_every_way(redis):
    b = start_backend(redis, "--invalid-ratio", "1", "--quote-interval", "0")
    try:
        ticks = collect_ticks(b, 60)
    finally:
        b.stop()
    problems = {tick_problem(t, now_ms()) for t in ticks}
    assert None not in problems
    assert problems == {"no symbol", "price not positive", "bid not below ask",
                        "spread over 50 bp", "stale"}


def test_invalid_ratio_half_breaks_about_half(redis):
    b = start_backend(redis, "--invalid-ratio", "0.5", "--seed", "7", "--rate", "1000")
    try:
        ticks = collect_ticks(b, 600)
    finally:
        b.stop()
    invalid = sum(tick_problem(t, now_ms()) is not None for t in ticks)
    assert 0.35 < invalid / len(ticks) < 0.65


def test_close_after_ends_each_feed_after_that_many_ticks(redis):
    b = start_backend(redis, "--close-after", "25", "--rate", "500")
    try:
        for _ in range(2):  # per client, not once for the process
            ws = WsClient(b.port, b.token())
            ticks = 0
            while True:
                _, opcode, payload = ws.recv_frame(5)
                if opcode == 0x1:
                    ticks += json.loads(payload)["type"] == "market_tick"
                elif opcode == 0x8:
                    break
            assert ticks == 25
            assert int.from_bytes(payload[:2], "big") == 1000
            ws.send_frame(0x8, payload[:2])
            with pytest.raises(EOFError):
                ws.recv_frame(5)
            ws.close()
    finally:
        b.stop()


def test_oversize_after_sends_one_message_over_the_cap_then_goes_on(redis):
    b = start_backend(redis, "--oversize-after", "10", "--rate", "500", "--quote-interval", "0")
    try:
        ws = WsClient(b.port, b.token())
        ticks = 0
        while True:  # ten ticks, then the oversized message's header
            while len(ws.buffer) < 10:
                ws._fill(time.monotonic() + 5)
            if ws.buffer[0] == 0x82:
                break
            _, opcode, _ = ws.recv_frame(5)
            ticks += opcode == 0x1
            assert ticks <= 10
        assert ticks == 10
        assert ws.buffer[1] == 127
        size = struct.unpack(">Q", ws.buffer[2:10])[0]
        assert size == (64 << 20) + 1
        # Drain the payload without keeping it, then the feed goes on with ticks.
        left = size - (len(ws.buffer) - 10)
        ws.buffer = b""
        piece = bytearray(1 << 20)
        deadline = time.monotonic() + 30
        while left > 0 and time.monotonic() < deadline:
            n = ws.sock.recv_into(piece, min(left, len(piece)))
            assert n > 0
            left -= n
        assert left == 0
        assert [m["type"] for m in ws.messages(3)] == ["market_tick"] * 3
        ws.close()
    finally:
        b.stop()


def test_pause_stops_the_feed_for_a_while_then_resumes(redis):
    b = start_backend(redis, "--pause-after", "0.5", "--pause-for", "2.5", "--rate", "200")
    try:
        ws = WsClient(b.port, b.token())
        start = time.monotonic()
        arrivals = []
        while time.monotonic() - start < 4.5:
            _, opcode, _ = ws.recv_frame(5)
            if opcode == 0x1:
                arrivals.append(time.monotonic() - start)
        ws.close()
    finally:
        b.stop()
    gaps = [(b2 - a, a) for a, b2 in zip(arrivals, arrivals[1:])]
    longest, began = max(gaps)
    assert 2.0 < longest < 3.5
    assert 0.2 < began < 1.5
    assert arrivals[-1] > 3.0


def test_clock_offset_shifts_every_timestamp(redis):
    b = start_backend(redis, "--clock-offset-ms", "-120000", "--quote-interval", "0")
    try:
        ticks = collect_ticks(b, 20)
    finally:
        b.stop()
    for tick in ticks:
        assert 115_000 < now_ms() - tick["timestamp"] < 125_000
        assert tick_problem(tick, now_ms()) == "stale"


def test_drop_ratio_one_drops_every_tick(redis):
    b = start_backend(redis, "--drop-ratio", "1", "--quote-interval", "0")
    try:
        ws = WsClient(b.port, b.token())
        with pytest.raises(TimeoutError):
            ws.recv_frame(1.0)
        ws.close()
        stats = b.stats()
    finally:
        b.stop()
    assert stats["ticks_received"] > 100
    assert stats["ticks_processed"] == 0
    assert stats["ticks_dropped"] == stats["ticks_received"]


@pytest.mark.parametrize("flag, call", [
    ("--stats-delay", lambda b: b.stats()),
    ("--login-delay", lambda b: b.login()),
])
def test_slow_answers(redis, flag, call):
    b = start_backend(redis, flag, "1.5")
    try:
        start = time.monotonic()
        call(b)
        elapsed = time.monotonic() - start
    finally:
        b.stop()
    assert 1.4 < elapsed < 5


def test_ping_interval_pings_each_client(redis):
    b = start_backend(redis, "--ping-interval", "0.2")
    try:
        ws = WsClient(b.port, b.token())
        pings = []
        deadline = time.monotonic() + 3
        while len(pings) < 2:
            _, opcode, payload = ws.recv_frame(deadline - time.monotonic())
            if opcode == 0x9:
                pings.append(payload)
        ws.close()
    finally:
        b.stop()
    assert pings[0] != pings[1]


# ---- start-up and shutdown

def run_backend(args, env=None, timeout=20):
    return subprocess.run([PYTHON, str(BACKEND), *args], env=backend_env(env),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)


def test_unavailable_redis_is_a_clear_error():
    port = free_port()
    start = time.monotonic()
    result = run_backend(["--port", "0", "--redis", f"127.0.0.1:{port}"])
    assert result.returncode == 1
    assert time.monotonic() - start < 10
    assert f"cannot connect to Redis at 127.0.0.1:{port}" in result.stderr.decode()
    assert b"listening" not in result.stdout


def test_redis_that_refuses_is_a_clear_error():
    server = RedisServer(extra_args=["--requirepass", "other"]).start()
    try:
        result = run_backend(["--port", "0", "--redis", server.addr])
    finally:
        server.stop()
    assert result.returncode == 1
    assert "NOAUTH" in result.stderr.decode()


def test_port_in_use_is_a_clear_error(backend, redis):
    result = run_backend(["--port", str(backend.port), "--redis", redis.addr])
    assert result.returncode == 1
    assert f"cannot listen on 127.0.0.1:{backend.port}" in result.stderr.decode()


@pytest.mark.parametrize("args, env, text", [
    (["--rate", "0"], None, "--rate"),
    (["--invalid-ratio", "1.5"], None, "--invalid-ratio"),
    (["--redis", "nohostport"], None, "--redis"),
    (["--symbols", "EURUSD,,GBPUSD"], None, "--symbols"),
    ([], {"MDP_BACKEND_DROP_RATIO": "lots"}, "MDP_BACKEND_DROP_RATIO"),
])
def test_bad_settings_exit_2(args, env, text):
    result = run_backend(["--port", "0", *args], env=env)
    assert result.returncode == 2
    assert text in result.stderr.decode()


def test_environment_sets_knobs_and_flags_win(redis):
    b = start_backend(redis, "--symbols", "GBPUSD", env={"MDP_BACKEND_SYMBOLS": "USDJPY",
                                                          "MDP_BACKEND_CLOSE_AFTER": "5"})
    try:
        ticks = collect_ticks(b, 5)
    finally:
        b.stop()
    assert {t["symbol"] for t in ticks} == {"GBPUSD"}


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGINT])
def test_signal_closes_feeds_with_1001_and_exits_0(redis, signum):
    b = start_backend(redis)
    for _ in range(3):  # clients that vanish without a close frame hold nothing up
        gone = WsClient(b.port, b.token())
        gone.messages(1)
        gone.close()
    ws = WsClient(b.port, b.token())
    try:
        ws.messages(5)
        b.proc.send_signal(signum)
        start = time.monotonic()
        while True:
            _, opcode, payload = ws.recv_frame(5 - (time.monotonic() - start))
            if opcode == 0x8:
                break
        assert int.from_bytes(payload[:2], "big") == 1001
        ws.send_frame(0x8, payload[:2])
        assert b.proc.wait(timeout=5) == 0
        assert time.monotonic() - start < 2.5
    finally:
        ws.close()
        b.stop()
    assert "stopped" in b.stderr()


# ---- the protocol readers

def test_resp_reader_takes_replies_split_anywhere():
    resp = load("resp")
    stream = b"+OK\r\n:42\r\n$5\r\nhello\r\n$-1\r\n*2\r\n:1\r\n*1\r\n$0\r\n\r\n-ERR no\r\n"
    expected = ["OK", 42, b"hello", None, [1, [b""]], resp.ErrorReply("ERR no")]
    for step in (1, 2, 3, 7, len(stream)):
        reader = resp.RespReader()
        got = []
        for i in range(0, len(stream), step):
            reader.feed(stream[i:i + step])
            while (value := reader.next()) is not resp.RespReader.NEED_MORE:
                got.append(value)
        assert got == expected, step


@pytest.mark.parametrize("data", [
    b"$99999999999\r\n",          # bulk over the cap: refused before any data arrives
    b"*9999999999\r\n",
    b"?what\r\n",
    b":12x\r\n",
    b"$3\r\nabcXY",
    b"+" + b"a" * 70000,          # a line with no end, longer than the cap
    b"*1\r\n" * 20 + b":1\r\n",   # nesting deeper than the cap
])
def test_resp_reader_rejects_bad_or_oversized_input(data):
    resp = load("resp")
    reader = resp.RespReader()
    reader.feed(data)
    with pytest.raises(resp.ProtocolError):
        reader.next()
    with pytest.raises(resp.ProtocolError):  # and stays failed
        reader.next()


def test_resp_command_encoding():
    resp = load("resp")
    assert resp.encode_command("RPUSH", "market_data:EURUSD", b"{}", -40) == (
        b"*4\r\n$5\r\nRPUSH\r\n$18\r\nmarket_data:EURUSD\r\n$2\r\n{}\r\n$3\r\n-40\r\n")


def masked(opcode, payload, fin=True):
    return ws_wire.frame(payload, opcode, fin=fin, mask=b"\x01\x02\x03\x04")


def test_frame_reader_joins_fragments_around_control_frames_fed_byte_by_byte():
    wsp = load("ws_protocol")
    stream = (masked(0x1, b"hel", fin=False) + masked(0x9, b"p") + masked(0x0, b"lo " * 100)
              + masked(0x2, b"x" * 70000))
    reader = wsp.FrameReader()
    got = []
    for i in range(len(stream)):
        reader.feed(stream[i:i + 1])
        while (frame := reader.next()) is not None:
            got.append((frame.opcode, frame.payload))
    assert got == [(0x9, b"p"), (0x1, b"hel" + b"lo " * 100), (0x2, b"x" * 70000)]


@pytest.mark.parametrize("data, code", [
    (b"\x82\xff" + (1 << 62).to_bytes(8, "big"), 1009),      # 2^62 bytes announced, none sent
    (b"\x82\xff" + (1 << 63).to_bytes(8, "big"), 1002),
    (b"\xc1\x80", 1002),  # RSV1 without an extension
    (b"\x89\xfe\x00\x7e", 1002),  # 126-byte ping
])
def test_frame_reader_refuses_before_buffering_an_announced_payload(data, code):
    wsp = load("ws_protocol")
    reader = wsp.FrameReader()
    reader.feed(data)
    try:
        reader.next()
        raised = None
    except wsp.ProtocolError as error:
        raised = error.code
    assert raised == code


def test_accept_key_matches_the_rfc_example():
    wsp = load("ws_protocol")
    assert wsp.accept_key("dGhlIHNhbXBsZSBub25jZQ==") == "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="
