"""Hostile peers against the run's bounds: whatever the feed, the backend or Redis do, the run
ends with its verdict or its fatal line, within a time computed from its options and limits,
and with its memory under a cap. Each case prints its wall time against its bound and the
tool's peak resident size (VmHWM), the figures the README's table is checked against."""

import gzip
import json
import os
import re
import signal
import socket
import struct
import threading
import time
import zlib

import pytest

from conftest import RedisServer, run_tool, sanitized
from fault_fixtures import (STATS, FaultBackend, distinct_symbol_flood, http_response,
                            run_measured)
from resp_fixture import FakeRedis, redis70
from ws_fixture import tick
from ws_wire import frame

PASSED = "\u2713 TEST PASSED"
FAILED = "\u2717 TEST FAILED"
FATAL = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)\n$", re.S)
# Extra seconds over a computed bound: a loaded two-core machine, more under the sanitizers.
SLACK = 15.0 if sanitized() else 5.0
MIB = 1 << 20
CAP = 64 * MIB            # a WebSocket message, after inflation
READ_LIMIT = 2.0          # one read of the feed
CONTROL_REPLY = 1.0       # one control frame's write
STAGE6_LIMIT = 30.0
# What the tool holds besides the message being read (code, buffers, the read-ahead ring).
BASE_KB = (160 if sanitized() else 48) * 1024
# A message at the cap plus one read buffer (the compressed message or the frames in hand).
MESSAGE_KB = (CAP + 4 * MIB) // 1024
FLOOD_SECONDS = 40.0      # a flood stops by itself after this, whatever the tool does


@pytest.fixture
def redis():
    server = RedisServer().start()
    yield server
    server.stop()


def args_for(backend, redis_addr, duration="2s", ws_url=None):
    return ["-backend", backend.url, "-redis", redis_addr, "-ws", ws_url or backend.ws_url,
            "-token", "tok", "-duration", duration]


def report(name, m, bound):
    print(f"\n{name}: {m.elapsed:.2f} s (bound {bound:.1f} s + slack), "
          f"peak RSS {m.peak_rss_kb / 1024:.0f} MB")


def verdict_lines(m):
    lines = m.stdout_lines
    return lines[len(lines) - 1 - lines[::-1].index("=" * 40) + 1:]


def fatal_text(m):
    match = FATAL.match(m.stderr.decode("utf-8", "replace"))
    assert match, m.stderr
    return match.group(1)


def flood(unit, reader=False):
    """A feed action that sends `unit` again and again (in batches) until the tool goes away
    or FLOOD_SECONDS pass. With `reader`, the tool's answers are read meanwhile; without,
    they pile up until its writes time out."""
    batch = unit * max(1, (64 << 10) // len(unit))

    def act(conn):
        stop = threading.Event()
        if reader:
            def drain():
                conn.settimeout(0.2)
                while not stop.is_set():
                    try:
                        if not conn.recv(1 << 16):
                            return
                    except socket.timeout:
                        continue
                    except OSError:
                        return
            threading.Thread(target=drain, daemon=True).start()
        end = time.monotonic() + FLOOD_SECONDS
        try:
            conn.settimeout(5)
            while time.monotonic() < end:
                conn.sendall(batch)
        except OSError:
            pass
        finally:
            stop.set()
    return act


def endless_fragments(conn):
    """A text message begun and continued without end: one-byte continuation frames."""
    conn.sendall(frame(b"{", fin=False))
    flood(frame(b" ", opcode=0x0, fin=False))(conn)


def deflate_bomb(mebibytes):
    """One permessage-deflate message that inflates to `mebibytes` MiB of blanks: a fully
    flushed block of one MiB repeated, the trailing 00 00 FF FF taken off (RFC 7692)."""
    c = zlib.compressobj(9, zlib.DEFLATED, -zlib.MAX_WBITS)
    block = b" " * MIB
    first = c.compress(block) + c.flush(zlib.Z_FULL_FLUSH)
    again = c.compress(block) + c.flush(zlib.Z_FULL_FLUSH)
    body = first + again * (mebibytes - 1)
    assert body.endswith(b"\x00\x00\xff\xff")
    return frame(body[:-4], rsv=4)


def just_over_the_cap(conn):
    """A binary frame one byte over the cap, its payload streamed as fast as it goes."""
    conn.sendall(struct.pack("!BBQ", 0x82, 127, CAP + 1))
    chunk = b"x" * MIB
    try:
        for _ in range(CAP // MIB + 1):
            conn.sendall(chunk)
        conn.sendall(b"x")
    except OSError:
        pass


PING_FRAME = frame(b"beat", opcode=0x9)
PONG_FRAME = frame(b"beat", opcode=0xA)
DEFLATE = "permessage-deflate; client_no_context_takeover; server_no_context_takeover"

# name, feed action, extensions, peak memory cap in KB
FEED_CASES = [
    ("ping flood, pongs read", flood(PING_FRAME, reader=True), None, BASE_KB),
    ("ping flood, pongs never read", flood(PING_FRAME), None, BASE_KB),
    ("pong flood", flood(PONG_FRAME), None, BASE_KB),
    ("endless continuation frames", endless_fragments, None, BASE_KB + MESSAGE_KB),
    ("deflate bomb past the cap", deflate_bomb(1024 if not sanitized() else 256), DEFLATE,
     BASE_KB + MESSAGE_KB),
    ("plain frame just over the cap", just_over_the_cap, None, BASE_KB),
]


@pytest.mark.parametrize("name,action,extensions,rss_kb", FEED_CASES,
                         ids=[c[0] for c in FEED_CASES])
def test_hostile_feed_ends_stage_5_in_time(redis, name, action, extensions, rss_kb):
    """After 50 ticks the feed turns hostile: stage 5 still ends no later than its period plus
    the read limit plus one control-frame reply, and the run reaches its verdict."""
    backend = FaultBackend(script=[b"".join(frame(tick()) for _ in range(50)), action],
                           extensions=extensions)
    duration = 2.0
    bound = duration + READ_LIMIT + CONTROL_REPLY
    try:
        m = run_measured(args_for(backend, redis.addr), timeout=90)
    finally:
        backend.close()
    report(name, m, bound)
    assert m.returncode == 0, (m.stdout_lines[-10:], m.stderr[-500:])
    assert verdict_lines(m)[0] in (PASSED, FAILED)
    assert "Total ticks received: 50" in m.stdout_lines
    stage5 = m.time_of("6. Verifying Redis storage...") - m.time_of("5. Receiving market data...")
    assert stage5 <= bound + SLACK, stage5
    if not sanitized():
        assert m.peak_rss_kb < rss_kb, m.peak_rss_kb


# --- symbols without end ------------------------------------------------------------------

MAX_SYMBOLS = 100_000
SYMBOL_FLOODS = [
    # name, symbol length, every how many ticks one is invalid
    ("unique 4 MiB symbols", 4 * MIB, 2),
    ("unique 16-byte symbols", 16, 0),
]


@pytest.mark.parametrize("name,symbol_bytes,invalid_every", SYMBOL_FLOODS,
                         ids=["4MiB", "16B"])
def test_a_flood_of_new_symbols_keeps_memory_and_output_bounded(
        redis, tmp_path, name, symbol_bytes, invalid_every):
    """Every tick has a symbol not seen before, as fast as the feed can send, with all four
    reports asked for: at most 100,000 symbols are tracked and none longer than 1 KiB, the
    other ticks count only in the totals and in the untracked count, and peak memory, each
    report and standard output stay under their caps. In ten seconds a tool that kept every
    symbol passes the caps several times over."""
    backend = FaultBackend(script=[distinct_symbol_flood(symbol_bytes, invalid_every)])
    files = {kind: tmp_path / f"r.{kind}" for kind in ("json", "junit", "metrics", "html")}
    args = args_for(backend, redis.addr, duration="10s")
    for kind, path in files.items():
        args += ["-" + kind, str(path)]
    try:
        m = run_measured(args, timeout=180)
    finally:
        backend.close()
    report(name, m, 10.0)
    lines = m.stdout_lines
    assert m.returncode == 0, (m.stderr[-500:], lines[-10:])
    assert verdict_lines(m)[0] in (PASSED, FAILED)

    def count(label):
        found = [l[len(label):] for l in lines if l.startswith(label)]
        return int(found[0].split(" ")[0]) if found else 0
    total = count("Total ticks received: ")
    unique = count("Unique symbols: ")
    untracked = count("Untracked ticks: ")
    assert total == count("Valid ticks: ") + count("Invalid ticks: ")
    if not sanitized():
        assert total > MAX_SYMBOLS or symbol_bytes > 1024, total  # the cap was reached
    assert unique == (0 if symbol_bytes > 1024 else min(total, MAX_SYMBOLS))
    assert untracked == total - unique
    assert untracked == 0 or (f"Untracked ticks: {untracked} (symbols beyond -max-symbols or "
                              f"longer than 1024 bytes)") in lines
    assert len(stage6_lines(lines)) == unique
    invalid = [l for l in lines if l.startswith("   Invalid tick: ")]
    if invalid_every:
        assert invalid and all(len(l.encode()) < 400 for l in invalid)
        assert f"\u2026(+{symbol_bytes - 256} bytes) " in invalid[0]
    document = json.loads(files["json"].read_text())
    assert document["counters"]["untracked_ticks"] == untracked
    assert document["counters"]["unique_symbols"] == len(document["symbols"]) == unique
    activity = document["symbol_activity"]  # the first 1,000 symbols' ticks per second
    assert len(activity["symbols"]) == min(unique, 1000)
    assert activity["more_symbols"] == unique - len(activity["symbols"])
    assert f"mdp_e2e_run_untracked_ticks {untracked}\n" in files["metrics"].read_text()

    stdout_bytes = sum(len(l.encode()) + 1 for l in lines)
    sizes = {kind: path.stat().st_size for kind, path in files.items()}
    print(f"{total} ticks, {unique} symbols tracked; stdout {stdout_bytes / MIB:.1f} MiB, " +
          ", ".join(f"{k} {v / MIB:.1f} MiB" for k, v in sizes.items()))
    assert stdout_bytes < 50 * 1000 * 1000
    assert all(size < 100 * 1000 * 1000 for size in sizes.values()), sizes
    if not sanitized():
        assert m.peak_rss_kb < 400 * 1000, m.peak_rss_kb


def stage6_lines(lines):
    i = lines.index("6. Verifying Redis storage...")
    return lines[i + 1:lines.index("", i)]


# --- the backend's bodies ----------------------------------------------------------------

def big_stats_body():
    """A statistics answer of 2 MiB: a valid object with a long string member."""
    return json.dumps(dict(STATS, note="n" * (2 * MIB))).encode()


@pytest.mark.parametrize("name,answer", [
    ("plain body of 2 MiB", http_response(big_stats_body())),
    ("gzip of 64 MiB non-blank", http_response(
        gzip.compress(json.dumps(dict(STATS, note="abc" * (CAP // 3))).encode(), 1),
        headers=["Content-Encoding: gzip"])),
], ids=["plain", "gzip"])
def test_statistics_body_over_the_cap_fails_stage_1(redis, name, answer):
    backend = FaultBackend(stats=[answer])
    bound = 5.0
    try:
        m = run_measured(args_for(backend, redis.addr), timeout=60)
    finally:
        backend.close()
    report("stats " + name, m, bound)
    assert m.returncode == 1
    assert fatal_text(m) == "Backend health check failed"
    assert m.elapsed <= bound + SLACK
    if not sanitized():
        assert m.peak_rss_kb < BASE_KB


def test_login_body_over_the_cap(redis):
    backend = FaultBackend(login=http_response(
        b'{"token": "' + b"t" * (2 * MIB) + b'"}'))
    try:
        args = ["-backend", backend.url, "-redis", redis.addr, "-ws", backend.ws_url,
                "-duration", "2s"]
        m = run_measured(args, timeout=60,
                         env={"MDP_E2E_USERNAME": "u", "MDP_E2E_PASSWORD": "p"})
    finally:
        backend.close()
    report("login body over the cap", m, 5.0)
    assert m.returncode == 1
    assert fatal_text(m) == (f'Failed to get auth token: Post "{backend.url}/api/login": '
                             "response body too large")
    assert m.elapsed <= 5.0 + SLACK


# --- Redis ---------------------------------------------------------------------------------

def endless(unit):
    def act(conn):
        flood(unit)(conn)
    return act


@pytest.mark.parametrize("name,reply,fatal", [
    ("endless aggregate", endless(b":1\r\n"),
     "Redis connection failed: redis: protocol error: too many elements in reply"),
    ("endless pushes", endless(b">2\r\n+message\r\n+x\r\n"), None),
], ids=["aggregate", "pushes"])
def test_ping_answered_without_end(name, reply, fatal):
    """PING answered with an aggregate that never ends, or with pushes and never a reply: the
    command fails within its read limit (3 s, once per try) with the connection dropped."""
    def handler(conn, args):
        if args[0].lower() == b"ping":
            return (lambda c: (c.sendall(b"*100000000\r\n"), reply(c))) if fatal else reply
        return redis70()(conn, args)

    fake = FakeRedis(handler)
    backend = FaultBackend()
    # The read limit of each of the four tries, the pauses between them, and the openings.
    bound = 4 * 3.0 + 2.0
    try:
        m = run_measured(args_for(backend, fake.addr), timeout=90)
    finally:
        backend.close()
        fake.close()
    report("ping " + name, m, bound)
    assert m.returncode == 1
    text = fatal_text(m)
    if fatal:
        assert text == fatal
    else:
        assert text.startswith("Redis connection failed: read tcp ") and \
            text.endswith(": i/o timeout"), text
    assert m.elapsed <= bound + SLACK
    if not sanitized():
        assert m.peak_rss_kb < BASE_KB


def test_stage_6_against_a_stopped_redis_ends_at_its_limit(redis):
    """1,000 symbols; redis-server is stopped (SIGSTOP) once stage 2 is done: stage 6 ends at
    its 30 s limit with every symbol at 0, and the run reaches its verdict."""
    symbols = [f"S{i:04d}" for i in range(1000)]
    feed = b"".join(frame(tick(s)) for s in symbols)
    backend = FaultBackend(script=[feed])
    stopped = threading.Event()

    def on_line(text, _m):
        if text == "3. Authenticating..." or text.startswith("3. "):
            if not stopped.is_set():
                os.kill(redis.proc.pid, signal.SIGSTOP)
                stopped.set()

    try:
        m = run_measured(args_for(backend, redis.addr), timeout=120, on_line=on_line)
    finally:
        backend.close()
        os.kill(redis.proc.pid, signal.SIGCONT)
    assert stopped.is_set()
    stage6 = m.time_of("Test Results") - m.time_of("6. Verifying Redis storage...")
    report(f"stage 6 of 1,000 symbols, Redis stopped (stage 6 {stage6:.1f} s)", m, STAGE6_LIMIT)
    assert m.returncode == 0, m.stderr[-500:]
    zeros = [l for l in m.stdout_lines if re.fullmatch(r"   S\d{4}: 0 ticks stored", l)]
    assert len(zeros) == 1000
    assert stage6 <= STAGE6_LIMIT + SLACK, stage6
    if not sanitized():
        assert m.peak_rss_kb < BASE_KB


# --- peers' texts and the run's own settings ------------------------------------------------

def test_reason_phrase_in_a_fatal_line_prints_on_one_line(redis):
    backend = FaultBackend(login=b"HTTP/1.1 401 Bad\x1b[2J\rforged\r\nContent-Length: 0\r\n\r\n")
    try:
        m = run_measured(["-backend", backend.url, "-redis", redis.addr, "-ws", backend.ws_url,
                          "-duration", "2s"], timeout=60,
                         env={"MDP_E2E_USERNAME": "u", "MDP_E2E_PASSWORD": "p"})
    finally:
        backend.close()
    assert m.returncode == 1
    assert m.stderr.count(b"\n") == 1 and b"\r" not in m.stderr and b"\x1b" not in m.stderr
    assert fatal_text(m) == (f'Failed to get auth token: Post "{backend.url}/api/login": '
                             "unexpected status 401 Bad\\x1b[2J\\rforged")


def test_redis_error_in_a_fatal_line_prints_on_one_line():
    blob = b"ERR a\x1b[31m\r\nforged\nline"

    def handler(conn, args):
        if args[0].lower() == b"ping":
            return b"!%d\r\n%s\r\n" % (len(blob), blob)
        return redis70()(conn, args)

    fake = FakeRedis(handler)
    backend = FaultBackend()
    try:
        m = run_measured(args_for(backend, fake.addr), timeout=60)
    finally:
        backend.close()
        fake.close()
    assert m.returncode == 1
    assert m.stderr.count(b"\n") == 1 and b"\r" not in m.stderr and b"\x1b" not in m.stderr
    assert fatal_text(m) == "Redis connection failed: ERR a\\x1b[31m\\r\\nforged\\nline"


def test_a_symbol_with_a_direction_override_prints_escaped(redis):
    backend = FaultBackend(script=[frame(tick("USD\u202eJPY"))])
    try:
        m = run_measured(args_for(backend, redis.addr, duration="1s"), timeout=60)
    finally:
        backend.close()
    assert m.returncode == 0
    assert "   USD\\u202eJPY: 0 ticks stored" in m.stdout_lines
    assert not any("\u202e" in line for line in m.stdout_lines)


def test_banner_hides_the_backend_password(redis):
    backend = FaultBackend(script=[frame(tick())])
    url = backend.url.replace("http://", "http://ops:s3cret@")
    try:
        m = run_measured(["-backend", url, "-redis", redis.addr, "-ws", backend.ws_url,
                          "-token", "tok", "-duration", "1s"], timeout=60)
    finally:
        backend.close()
    assert m.returncode == 0
    assert f"Backend: {backend.url.replace('http://', 'http://ops:***@')}" in m.stdout_lines
    assert not any("s3cret" in line for line in m.stdout_lines)


def test_wss_url_without_a_host_is_malformed(redis):
    backend = FaultBackend()
    try:
        res = run_tool(["-backend", backend.url, "-redis", redis.addr, "-ws", "wss://:8443",
                        "-token", "tok", "-duration", "1s"], timeout=60)
    finally:
        backend.close()
    assert res.returncode == 1
    match = FATAL.match(res.stderr.decode())
    assert match and match.group(1) == "WebSocket connection failed: malformed ws or wss URL"


def test_the_longest_duration_does_not_overflow(redis):
    """-duration 2562047h (near the largest value): the period does not wrap into the past,
    so the run is still collecting when it is stopped."""
    backend = FaultBackend(script=[frame(tick())])
    collecting = threading.Event()

    def on_line(text, _m):
        if text.startswith("   Collecting for"):
            collecting.set()

    try:
        m = run_measured(args_for(backend, redis.addr, duration="2562047h"), timeout=6,
                         on_line=on_line)
    finally:
        backend.close()
    assert collecting.is_set()
    assert m.returncode == -signal.SIGKILL, m.stdout_lines[-5:]
    assert "Test Results" not in m.stdout_lines
