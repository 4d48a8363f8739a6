"""Whole runs of the tool against a scripted backend and a real redis-server: the closing
report line by line, the verdict at its boundaries, and the failures stage 6 rides out."""

import json
import re
import subprocess
import time

import pytest

from backend_fixture import ScriptedBackend, stats_body
from conftest import RedisServer, one_cpu, run_tool, tool_env, tool_path
from fault_fixtures import FaultBackend
from ws_fixture import Sleep
from ws_wire import frame

RULE = "=" * 40


def tick(symbol="EURUSD", bid=1.1, ask=1.1001, ts=None, **extra):
    msg = {"type": "market_tick", "symbol": symbol, "bid": bid, "ask": ask, "spread": 0.9,
           "timestamp": int(time.time() * 1000) if ts is None else ts, "lp": "LP1"}
    msg.update(extra)
    return json.dumps(msg)


def ticks(valid, invalid, symbol="EURUSD"):
    return [tick(symbol) for _ in range(valid)] + [tick(symbol, 1.2, 1.1) for _ in range(invalid)]


@pytest.fixture
def redis():
    server = RedisServer().start()
    yield server
    server.stop()


def run_against(backend, redis, duration="1s", extra=(), cpus=None):
    args = ["-backend", backend.url, "-redis", redis.addr, "-ws", backend.ws_url,
            "-token", "tok", "-duration", duration] + list(extra)
    return run_tool(args, timeout=120, cpus=cpus)


def stdout_lines(res):
    return res.stdout.decode().split("\n")


def section(lines, start, end):
    return lines[lines.index(start) + 1:lines.index(end)]


# On one CPU the collection loop reads the feed itself; on more, a read-ahead thread reads
# for it. The report is the same.
@pytest.mark.parametrize("cpus", [None, one_cpu()], ids=["all CPUs", "one CPU"])
def test_a_passing_run_reports_every_block(redis, cpus):
    for _ in range(7):
        redis.command("RPUSH", "market_data:EURUSD", "x")
    for _ in range(3):
        redis.command("RPUSH", "market_data:GBPUSD", "x")
    backend = ScriptedBackend(
        messages=ticks(100, 0, "EURUSD") + ticks(40, 0, "GBPUSD") + ticks(10, 0, "USDJPY")
        + ['{"type":"quote","symbol":"EURUSD"}'],
        stats_bodies=[stats_body(latency=1.5, clients=3),
                      stats_body(processed=12345, latency=2.675, dropped=7, bars=99)])
    try:
        res = run_against(backend, redis, cpus=cpus)
    finally:
        backend.close()
    assert res.returncode == 0, res.stderr
    assert res.stderr == b""
    lines = stdout_lines(res)
    head = [RULE, "Market Data Pipeline E2E Test", RULE, f"Backend: {backend.url}",
            f"Redis: {redis.addr}", f"WebSocket: {backend.ws_url}", "Duration: 1s", "",
            "1. Checking backend health...", "   \u2713 Backend OK (latency: 1.50ms, clients: 3)",
            "", "2. Checking Redis...", "   \u2713 Redis OK (EURUSD ticks: 7)",
            "", "3. Authentication...", "   \u2713 Token obtained",
            "", "4. Connecting WebSocket...", "   \u2713 WebSocket connected",
            "", "5. Receiving market data...", "   Collecting for 1s...",
            "", "6. Verifying Redis storage..."]
    assert lines[:len(head)] == head
    stored = lines[len(head):len(head) + 3]
    assert sorted(stored) == ["   EURUSD: 7 ticks stored", "   GBPUSD: 3 ticks stored",
                              "   USDJPY: 0 ticks stored"]
    rest = lines[len(head) + 3:]
    assert rest[:4] == ["", RULE, "Test Results", RULE]
    assert re.fullmatch(r"Duration: (1\.\d+|2(\.\d+)?)s", rest[4]), rest[4]
    assert rest[5:9] == ["Total ticks received: 150", "Valid ticks: 150", "Invalid ticks: 0",
                         "Unique symbols: 3"]
    assert re.fullmatch(r"Avg throughput: \d+ ticks/sec", rest[9])
    assert rest[10:12] == ["", "Symbols received:"]
    assert sorted(rest[12:15]) == ["  EURUSD: 100", "  GBPUSD: 40", "  USDJPY: 10"]
    assert rest[15:] == ["", RULE, "Pipeline Statistics", RULE,
                         "Total ticks processed by pipeline: 12345", "Pipeline latency: 2.67 ms",
                         "Dropped ticks: 7", "OHLC bars generated: 99", "", RULE,
                         "\u2713 TEST PASSED", ""]
    assert backend.stats_count == 2


# The loop looks at the period only between reads: a read that is waiting when the period
# ends goes on until a message comes or its own 2-second limit passes, whether a read-ahead
# thread reads or the loop itself. After 150 ticks at once, a 1 s run of a silent feed
# therefore ends with the first silent read, about 2 s in; a tick that comes 300 ms after
# the period, while that read waits, is counted, and the stage ends with it.
@pytest.mark.parametrize("cpus", [None, one_cpu()], ids=["all CPUs", "one CPU"])
@pytest.mark.parametrize("late,total,lowest,below", [
    (None, 150, 1.9, 3.0),
    (1.3, 151, 1.25, 1.9),
], ids=["silent after the period", "a tick after the period"])
def test_stage_5_ends_when_the_read_waiting_at_the_period_ends(redis, cpus, late, total,
                                                                lowest, below):
    script = [b"".join(frame(tick()) for _ in range(150))]
    if late is not None:
        script += [Sleep(late), frame(tick())]
    backend = FaultBackend(script=script)
    try:
        res = run_against(backend, redis, cpus=cpus)
    finally:
        backend.close()
    assert res.returncode == 0, res.stderr
    lines = stdout_lines(res)
    assert f"Total ticks received: {total}" in lines
    took = [l for l in lines if re.fullmatch(r"Duration: [0-9.]+s", l)][-1]
    assert lowest <= float(took[len("Duration: "):-1]) < below, took


@pytest.mark.parametrize("valid,invalid,verdict", [
    (101, 0, ["\u2713 TEST PASSED"]),
    (96, 5, ["\u2713 TEST PASSED"]),
    (100, 0, ["\u2717 TEST FAILED", "  Reason: Insufficient data received"]),
    (94, 6, ["\u2717 TEST FAILED", "  Reason: Insufficient data received",
             "  Reason: Too many invalid ticks"]),
    (95, 6, ["\u2717 TEST FAILED", "  Reason: Too many invalid ticks"]),
    (99, 0, ["\u2717 TEST FAILED", "  Reason: Insufficient data received"]),
    (40, 10, ["\u2717 TEST FAILED", "  Reason: Insufficient data received",
              "  Reason: Too many invalid ticks"]),
    (996, 4, ["\u2713 TEST PASSED"]),
    (96, 904, ["\u2717 TEST FAILED", "  Reason: Too many invalid ticks"]),
])
def test_verdict_at_its_boundaries(redis, valid, invalid, verdict):
    backend = ScriptedBackend(messages=ticks(valid, invalid))
    try:
        res = run_against(backend, redis)
    finally:
        backend.close()
    assert res.returncode == 0, res.stderr
    lines = stdout_lines(res)
    assert f"Total ticks received: {valid + invalid}" in lines
    assert f"Valid ticks: {valid}" in lines
    assert f"Invalid ticks: {invalid}" in lines
    assert lines[lines.index(RULE, len(lines) - 6) + 1:-1] == verdict
    assert sum(1 for l in lines if l.startswith("   Invalid tick: ")) == invalid


def test_zero_period_collects_nothing(redis):
    backend = ScriptedBackend(messages=ticks(5, 0))
    try:
        res = run_against(backend, redis, duration="0")
    finally:
        backend.close()
    assert res.returncode == 0
    lines = stdout_lines(res)
    assert "   Collecting for 0s..." in lines
    assert section(lines, "6. Verifying Redis storage...", "Test Results") == ["", RULE]
    assert "Total ticks received: 0" in lines
    assert "Unique symbols: 0" in lines
    thru = next(l for l in lines if l.startswith("Avg throughput: "))
    assert thru in ("Avg throughput: 0 ticks/sec", "Avg throughput: NaN ticks/sec")
    assert section(lines, "Symbols received:", "Pipeline Statistics") == ["", RULE]
    assert lines[-3:-1] == ["\u2717 TEST FAILED", "  Reason: Insufficient data received"]


def test_empty_symbol_uses_the_bare_key(redis):
    redis.command("RPUSH", "market_data:", "a", "b")
    backend = ScriptedBackend(messages=[tick(symbol="")])
    try:
        res = run_against(backend, redis)
    finally:
        backend.close()
    lines = stdout_lines(res)
    assert "   : 2 ticks stored" in lines
    assert "  : 1" in lines
    assert "Invalid ticks: 1" in lines


def test_symbol_with_control_bytes_prints_escaped_and_queries_raw_key(redis):
    sym = "EUR\nX \u00e9:1"
    redis.command("RPUSH", "market_data:" + sym, "a", "b", "c")
    backend = ScriptedBackend(messages=[tick(symbol=sym)])
    try:
        res = run_against(backend, redis)
    finally:
        backend.close()
    lines = stdout_lines(res)
    assert "   EUR\\nX \u00e9:1: 3 ticks stored" in lines
    assert "  EUR\\nX \u00e9:1: 1" in lines


def test_failing_second_probe_still_reaches_the_verdict(redis):
    backend = ScriptedBackend(messages=ticks(120, 0), stats_bodies=[stats_body(), False])
    try:
        res = run_against(backend, redis)
    finally:
        backend.close()
    assert res.returncode == 0
    lines = stdout_lines(res)
    assert section(lines, "Pipeline Statistics", "\u2713 TEST PASSED") == [
        RULE, "Pipeline statistics unavailable (backend health check failed)", "", RULE]


def test_second_answer_lacking_counters_prints_zeros(redis):
    backend = ScriptedBackend(messages=ticks(3, 0),
                              stats_bodies=[stats_body(), b'{"data":{"ticks_dropped":4}}'])
    try:
        res = run_against(backend, redis)
    finally:
        backend.close()
    lines = stdout_lines(res)
    assert section(lines, "Pipeline Statistics", "\u2717 TEST FAILED")[1:5] == [
        "Total ticks processed by pipeline: 0", "Pipeline latency: 0.00 ms", "Dropped ticks: 4",
        "OHLC bars generated: 0"]


def test_redis_stopped_after_stage_two_shows_zeros_and_reaches_the_verdict():
    redis = RedisServer().start()
    redis.command("RPUSH", "market_data:EURUSD", "x")
    backend = ScriptedBackend(messages=ticks(3, 0) + ticks(2, 0, "GBPUSD"))
    args = ["-backend", backend.url, "-redis", redis.addr, "-ws", backend.ws_url,
            "-token", "tok", "-duration", "3s"]
    proc = subprocess.Popen([tool_path()] + args, env=tool_env(), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    try:
        seen = b""
        while b"5. Receiving market data..." not in seen:
            line = proc.stdout.readline()
            assert line, "the run ended before stage 5"
            seen += line
        redis.stop()
        out, err = proc.communicate(timeout=120)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        backend.close()
        redis.stop()
    assert proc.returncode == 0
    lines = (seen + out).decode().split("\n")
    assert sorted(section(lines, "6. Verifying Redis storage...", "Test Results")[:2]) == [
        "   EURUSD: 0 ticks stored", "   GBPUSD: 0 ticks stored"]
    assert lines[-3:-1] == ["\u2717 TEST FAILED", "  Reason: Insufficient data received"]
