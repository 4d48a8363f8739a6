"""Fault injection: whole runs of the tool while a peer dies, restarts, never answers, stalls
in the middle of a frame, announces an absurd frame, sends one enormous message or a feed
of very many symbols, or answers with a gzip bomb. Each run must end the way the tool
promises (the fatal line, or the verdict), within its time limits and without a crash.
The heavy cases print what they measured (peak memory, stage 6's time); under the
sanitizer build their sizes are scaled down."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

from conftest import RedisServer, run_tool, sanitized, tool_env, tool_path
from fault_fixtures import (STATS_RESPONSE, FaultBackend, NeverAccepts, delayed, gzip_bomb,
                            http_response, run_measured)
from ws_fixture import tick
from ws_wire import frame

RULE = "=" * 40
PASSED = "\u2713 TEST PASSED"
FATAL = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)\n$")
# Extra seconds allowed over a time limit: a loaded machine, and more under the sanitizers.
SLACK = 12.0 if sanitized() else 4.0


@pytest.fixture
def redis():
    server = RedisServer().start()
    yield server
    server.stop()


def args_for(backend_url, redis_addr, ws_url, duration="3s"):
    return ["-backend", backend_url, "-redis", redis_addr, "-ws", ws_url, "-token", "tok",
            "-duration", duration]


def valid_ticks(n, symbol="EURUSD"):
    return b"".join(frame(tick(symbol)) for _ in range(n))


def value(lines, label):
    """The text after `label` on the one line that starts with it."""
    found = [l[len(label):] for l in lines if l.startswith(label)]
    assert len(found) == 1, (label, lines[-40:])
    return found[0]


def elapsed(lines):
    """The measured collection time of the results block, in seconds."""
    results = lines[lines.index("Test Results"):]
    text = value(results, "Duration: ")
    m = re.fullmatch(r"(\d+(?:\.\d+)?)(ms|s)", text)
    assert m, text
    return float(m.group(1)) / (1000 if m.group(2) == "ms" else 1)


def assert_complete_run(m):
    """Exit status 0 and a report that ends with the verdict, with consistent counters."""
    lines = m.stdout_lines
    assert m.returncode == 0, (m.returncode, m.stderr[-2000:], lines[-20:])
    assert verdict(m)[0] in (PASSED, "\u2717 TEST FAILED"), lines[-6:]
    total = int(value(lines, "Total ticks received: "))
    assert total == int(value(lines, "Valid ticks: ")) + int(value(lines, "Invalid ticks: "))
    return total


def verdict(m):
    """The lines after the last rule: the verdict and its reasons."""
    lines = m.stdout_lines
    last = len(lines) - 1 - lines[::-1].index(RULE)
    return lines[last + 1:]


def stage6_lines(lines):
    i = lines.index("6. Verifying Redis storage...")
    return lines[i + 1:lines.index("", i)]


def mb(kb):
    return kb / 1024.0


# --- a peer that goes away or comes back ---------------------------------------------------

def test_backend_killed_in_the_middle_of_the_feed(redis):
    """The whole backend process dies while ticks flow: the feed's read fails, nothing more
    is counted, the second statistics probe fails, and the run still reaches its verdict."""
    backend = subprocess.Popen(
        [sys.executable, str(Path(__file__).with_name("fault_fixtures.py")), "endless-backend"],
        stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    killed = threading.Event()

    def kill_backend():
        os.kill(backend.pid, signal.SIGKILL)
        killed.set()

    def on_line(text, _m):
        if text.startswith("   Collecting for"):
            threading.Timer(1.0, kill_backend).start()

    try:
        port = int(backend.stdout.readline())
        m = run_measured(args_for(f"http://127.0.0.1:{port}", redis.addr,
                                  f"ws://127.0.0.1:{port}"), timeout=60, on_line=on_line)
    finally:
        if backend.poll() is None:
            backend.kill()
        backend.wait()
    assert killed.is_set()
    total = assert_complete_run(m)
    lines = m.stdout_lines
    assert total > 100
    assert verdict(m) == [PASSED]
    assert "Pipeline statistics unavailable (backend health check failed)" in lines
    assert elapsed(lines) < 3 + 2 + SLACK
    assert m.stderr == b""


def test_redis_restarted_between_stage_2_and_stage_6():
    """The server that answered stage 2 is replaced by a new one on the same port, holding
    other lengths: stage 6 retries on a new connection and shows the new server's lengths."""
    first = RedisServer().start()
    for _ in range(5):
        first.command("RPUSH", "market_data:EURUSD", "x")
    servers = [first]

    def restart():
        first.stop()
        second = RedisServer(port=first.port).start()
        servers.append(second)
        for _ in range(7):
            second.command("RPUSH", "market_data:EURUSD", "x")
        for _ in range(4):
            second.command("RPUSH", "market_data:GBPUSD", "x")

    def on_line(text, _m):
        if text == "5. Receiving market data...":
            restart()

    backend = FaultBackend(script=[valid_ticks(3), valid_ticks(2, "GBPUSD")])
    try:
        # Five seconds of collection leave the restart time on a loaded machine.
        m = run_measured(args_for(backend.url, first.addr, backend.ws_url, duration="5s"),
                         timeout=60, on_line=on_line)
    finally:
        backend.close()
        for s in servers:
            s.stop()
    assert len(servers) == 2
    assert assert_complete_run(m) == 5
    lines = m.stdout_lines
    assert "   \u2713 Redis OK (EURUSD ticks: 5)" in lines
    assert sorted(stage6_lines(lines)) == ["   EURUSD: 7 ticks stored",
                                           "   GBPUSD: 4 ticks stored"]
    assert m.stderr == b""


# --- peers that accept and never answer ----------------------------------------------------

@pytest.mark.parametrize("peer,limit,message", [
    ("backend", 5.0, r"Backend health check failed"),
    ("ws", 5.0, r"WebSocket connection failed: .*i/o timeout"),
    ("redis", 3.0, r"Redis connection failed: i/o timeout"),
])
def test_peer_that_never_accepts(redis, peer, limit, message):
    """The connection stands (the system completes it into the listener's backlog) but
    nothing ever answers: the stage gives up at its time limit with the fatal line."""
    backend = FaultBackend()
    with NeverAccepts() as hole:
        urls = {"backend": backend.url, "redis": redis.addr, "ws": backend.ws_url}
        urls[peer] = {"backend": f"http://127.0.0.1:{hole.port}",
                      "redis": f"127.0.0.1:{hole.port}",
                      "ws": f"ws://127.0.0.1:{hole.port}"}[peer]
        start = time.monotonic()
        try:
            res = run_tool(args_for(urls["backend"], urls["redis"], urls["ws"]), timeout=60)
        finally:
            backend.close()
        took = time.monotonic() - start
    assert res.returncode == 1, (res.stdout, res.stderr)
    fatal = FATAL.match(res.stderr.decode())
    assert fatal, res.stderr
    assert re.fullmatch(message, fatal.group(1)), fatal.group(1)
    assert limit - 0.5 <= took <= limit + SLACK, took


# --- a feed that breaks off or announces too much ------------------------------------------

def test_half_a_frame_then_silence(redis):
    """The feed stops in the middle of a frame and stays open: the read fails at its
    2-second limit, nothing more is counted, and the stage still lasts the whole period."""
    backend = FaultBackend(script=[valid_ticks(120), frame(tick())[:40]])
    try:
        m = run_measured(args_for(backend.url, redis.addr, backend.ws_url), timeout=60)
    finally:
        backend.close()
    assert assert_complete_run(m) == 120
    lines = m.stdout_lines
    assert verdict(m) == [PASSED]
    assert 3.0 <= elapsed(lines) <= 3 + 2 + SLACK


def test_frame_announcing_two_to_the_62_bytes(redis):
    """A header announces 2^62 bytes and 16 MB of them arrive: no crash, memory follows the
    bytes that came (not the announced length), the read fails, the verdict is printed."""
    sent = 16 << 20
    piece = b"x" * (64 << 10)
    header = bytes([0x82, 127]) + (1 << 62).to_bytes(8, "big")

    def payload(conn):
        for _ in range(sent // len(piece)):
            conn.sendall(piece)

    backend = FaultBackend(script=[valid_ticks(120), header, payload])
    try:
        m = run_measured(args_for(backend.url, redis.addr, backend.ws_url), timeout=60)
    finally:
        backend.close()
    assert assert_complete_run(m) == 120
    print(f"\n2^62 frame with {sent >> 20} MB of it sent: peak RSS {mb(m.peak_rss_kb):.0f} MB")
    if not sanitized():
        assert m.peak_rss_kb < 200 * 1024


# --- sizes -------------------------------------------------------------------------------------

@pytest.fixture(scope="module")
def enormous_run():
    """One run whose feed sends a tick message of 32 MiB, half the 64 MiB message cap
    (10 MiB under the sanitizers), then ordinary ticks. The second statistics answer waits
    1.5 s, so that the memory the tool holds in stage 6, after the message, can be sampled."""
    size = (10 if sanitized() else 32) << 20
    base = tick()
    big = base[:-1] + ', "pad": "' + "x" * (size - len(base) - 12) + '"}'
    assert abs(len(big) - size) < 16
    redis = RedisServer().start()
    backend = FaultBackend(script=[frame(big), valid_ticks(110)],
                           stats=[STATS_RESPONSE, delayed(STATS_RESPONSE, 1.5)])
    try:
        m = run_measured(args_for(backend.url, redis.addr, backend.ws_url, duration="6s"),
                         timeout=90)
    finally:
        backend.close()
        redis.stop()
    held = before = None
    if m.returncode == 0:
        # Resident before stage 5 read anything, and in stage 6 after the message.
        before = max(kb for t, kb in m.rss_kb if t <= m.time_of("5. Receiving market data..."))
        held = m.rss_after(m.time_of("Pipeline Statistics") + 0.5)
    print(f"\none {size >> 20} MB message: peak RSS {mb(m.peak_rss_kb):.0f} MB, RSS before "
          f"stage 5 {mb(before or 0):.0f} MB, in stage 6 {mb(held or 0):.0f} MB")
    return size, m, held - before if held and before else None


def test_one_enormous_message_is_counted(enormous_run):
    size, m, _ = enormous_run
    assert assert_complete_run(m) == 111
    assert verdict(m) == [PASSED]
    assert m.peak_rss_kb < (8 if sanitized() else 5) * (size >> 10) + 256 * 1024


@pytest.mark.skipif(sanitized(), reason="the sanitizers hold freed memory in quarantine")
def test_memory_of_an_enormous_message_is_given_back(enormous_run):
    size, m, grown = enormous_run
    assert m.returncode == 0 and grown is not None
    assert grown < (size >> 10) // 4, f"{mb(grown):.0f} MB more resident in stage 6"


def test_very_many_distinct_symbols(redis):
    """100,000 ticks of distinct symbols (20,000 under the sanitizers): every one counted,
    stage 6 asks Redis for every one. Prints the peak memory and stage 6's time."""
    n = 20_000 if sanitized() else 100_000
    now = tick()  # one fresh time stamp for all; the run lasts seconds
    template = json.loads(now)
    feed = b"".join(frame(json.dumps(dict(template, symbol=f"S{i:06d}"))) for i in range(n))
    redis.command("RPUSH", "market_data:S000007", "a", "b")
    backend = FaultBackend(script=[feed])
    try:
        m = run_measured(args_for(backend.url, redis.addr, backend.ws_url, duration="4s"),
                         timeout=240)
    finally:
        backend.close()
    assert assert_complete_run(m) == n
    lines = m.stdout_lines
    assert value(lines, "Unique symbols: ") == str(n)
    stored = stage6_lines(lines)
    assert len(stored) == n
    assert "   S000007: 2 ticks stored" in stored
    assert sum(1 for l in stored if l.endswith(": 0 ticks stored")) == n - 1
    stage6 = m.time_of("Test Results") - m.time_of("6. Verifying Redis storage...")
    print(f"\n{n} symbols: peak RSS {mb(m.peak_rss_kb):.0f} MB, stage 6 took {stage6:.2f} s "
          f"({stage6 / n * 1e6:.0f} us per symbol)")


def test_gzip_bomb_on_the_statistics_endpoint(redis):
    """A 256 KB gzip body that inflates to 256 MiB of blanks (64 MiB under the sanitizers):
    the probe fails once the inflated body passes the 1 MiB cap, and stage 1 ends the run
    with the fatal line within the probe's 5 s limit. Prints the time taken and the peak
    memory."""
    megabytes = 64 if sanitized() else 256
    body = gzip_bomb(megabytes)
    backend = FaultBackend(stats=[http_response(body, headers=["Content-Encoding: gzip"])])
    try:
        m = run_measured(args_for(backend.url, redis.addr, backend.ws_url), timeout=60)
    finally:
        backend.close()
    print(f"\ngzip bomb of {len(body) >> 10} KB inflating to {megabytes} MB: exit status "
          f"{m.returncode} after {m.elapsed:.2f} s, peak RSS {mb(m.peak_rss_kb):.0f} MB")
    assert m.returncode == 1, (m.stdout_lines, m.stderr)
    fatal = FATAL.match(m.stderr.decode())
    assert fatal and fatal.group(1) == "Backend health check failed", m.stderr
    assert m.stdout_lines[-1] == "1. Checking backend health..."
    assert m.elapsed <= 5 + SLACK


# --- leaks -------------------------------------------------------------------------------------

def test_a_complete_run_leaks_nothing(redis):
    """A passing run: under the sanitizer build LeakSanitizer reports nothing; otherwise
    under Valgrind, when it is installed, no byte is definitely or indirectly lost and no
    memory error is found."""
    backend = FaultBackend(script=[valid_ticks(120), valid_ticks(5, "GBPUSD")])
    args = args_for(backend.url, redis.addr, backend.ws_url, duration="2s")
    try:
        if sanitized():
            options = os.environ.get("ASAN_OPTIONS", "")
            options = (options + ":" if options else "") + "detect_leaks=1"
            res = run_tool(args, env={"ASAN_OPTIONS": options}, timeout=120)
            report = res.stderr.decode("utf-8", "replace")
            assert "LeakSanitizer" not in report and "ERROR: AddressSanitizer" not in report
        else:
            valgrind = shutil.which("valgrind")
            if not valgrind:
                pytest.skip("valgrind is not installed")
            res = subprocess.run(
                [valgrind, "--quiet", "--leak-check=full", "--show-leak-kinds=definite,indirect",
                 "--errors-for-leak-kinds=definite,indirect", "--error-exitcode=99",
                 tool_path()] + args,
                env=tool_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                stdin=subprocess.DEVNULL, timeout=300)
            report = res.stderr.decode("utf-8", "replace")
    finally:
        backend.close()
    assert res.returncode == 0, report[-4000:]
    lines = res.stdout.decode().split("\n")
    assert "Total ticks received: 125" in lines
    assert lines[-2] == PASSED
