"""The opt-in pass criteria against the reference backend and a real redis-server: each one
kept and each one broken, with its reason text and evidence in the console, the JSON report
(the reason as data) and the JUnit report."""

import json
import re
import time

import jsonschema
import pytest
from lxml import etree

from backend_fixture import ScriptedBackend, stats_body
from backend_helpers import Backend
from conftest import REPO, RedisServer, free_port, run_tool
from ws_wire import accept_for, frame

SCHEMA = json.loads((REPO / "docs" / "report.schema.json").read_text())
UTC_TIME = r"\d\d:\d\d:\d\d\.\d{3} UTC"


def reports(out):
    doc = json.loads((out / "r.json").read_text())
    jsonschema.validate(doc, SCHEMA)
    root = etree.fromstring((out / "r.xml").read_bytes())
    failures = [f.get("message") for f in root.iter("failure")]
    return doc, failures


def junit_case(out, name):
    root = etree.fromstring((out / "r.xml").read_bytes())
    return next(c for c in root.iter("testcase") if c.get("name") == name)


def reference_run(redis, out, backend_args, tool_args, duration="2s"):
    with Backend(redis.addr, ["--rate", "400", "--symbols", "EURUSD,GBPUSD",
                              "--quote-interval", "0", *backend_args]) as b:
        res = run_tool(["-backend", b.url, "-redis", redis.addr, "-ws", f"ws://127.0.0.1:{b.port}",
                        "-token", b.token(), "-duration", duration, "-json", str(out / "r.json"),
                        "-junit", str(out / "r.xml")] + list(tool_args), timeout=60)
    doc, failures = reports(out)
    return res, doc, failures


def verdict_lines(res):
    lines = res.stdout.decode().splitlines()
    first = next(i for i, l in enumerate(lines) if l.startswith(("\u2713 TEST", "\u2717 TEST")))
    return lines[first:]


ALL_KEPT = ["-max-latency", "500ms", "-max-gap", "1s", "-max-invalid-ratio", "0.5",
            "-min-rate", "10", "-expect-symbols", "EURUSD,,GBPUSD", "-require-feed",
            "-max-drop-ratio", "0.01"]


def test_every_criterion_kept_passes(redis, out):
    # 400 ticks/s of two symbols, 2 % invalid: more than five invalid ticks, which the ratio
    # allows in place of the fixed rule.
    res, doc, failures = reference_run(redis, out, ["--invalid-ratio", "0.02", "--seed", "3"],
                                       ALL_KEPT + ["-strict"])
    assert doc["counters"]["invalid"] > 5
    assert res.returncode == 0, res.stdout.decode()
    assert verdict_lines(res) == ["\u2713 TEST PASSED"]
    assert doc["verdict"] == "PASS" and doc["reasons"] == [] and failures == []
    assert doc["feed"] == {"lost": None}


# (id, backend knobs, tool options, reason code, the reason text as a pattern)
BROKEN = [
    ("invalid_ratio", ["--invalid-ratio", "0.2", "--seed", "3"], ["-max-invalid-ratio", "0.01"],
     "invalid_ratio", r"Invalid ticks (\d+\.\d\d)% above 1\.00% \((\d+) of (\d+)\)"),
    ("min_rate", [], ["-min-rate", "100000"], "min_rate",
     r"Valid tick rate (\d+\.\d)/s below 100000\.0/s"),
    ("missing_symbols", [], ["-expect-symbols", "EURUSD,USDJPY,,EURGBP"], "missing_symbols",
     r"Expected symbols not received: USDJPY, EURGBP"),
    ("max_latency", ["--clock-offset-ms", "-700"], ["-max-latency", "500ms"], "max_latency",
     r"Tick latency p99 (7\d\d)ms above 500ms"),
    ("drop_ratio", ["--drop-ratio", "0.9", "--rate", "1500"], ["-max-drop-ratio", "0.01"], "drop_ratio",
     r"Pipeline dropped (\d+\.\d\d)% of ticks, above 1\.00% \((\d+) of (\d+)\)"),
    ("max_gap", ["--pause-symbol", "GBPUSD", "--pause-after", "0.5", "--pause-for", "1.2"],
     ["-max-gap", "1s"], "max_gap", r"Symbol silent for longer than 1s: GBPUSD 1\.[2-6]s from "
     + UTC_TIME),
]


@pytest.mark.parametrize("knobs,options,code,pattern", [c[1:] for c in BROKEN],
                         ids=[c[0] for c in BROKEN])
def test_each_criterion_broken_fails_with_its_evidence(redis, out, knobs, options, code, pattern):
    res, doc, failures = reference_run(redis, out, knobs, options + ["-strict"])
    assert res.returncode == 3, res.stdout.decode()
    assert doc["verdict"] == "FAIL"
    [reason] = doc["reasons"]
    assert reason["code"] == code
    found = re.fullmatch(pattern, reason["text"])
    assert found, reason
    assert verdict_lines(res) == ["\u2717 TEST FAILED", "  Reason: " + reason["text"]]
    assert reason["text"] in failures
    counters = doc["counters"]
    if code == "invalid_ratio":
        percent, invalid, received = found.groups()
        assert (int(invalid), int(received)) == (counters["invalid"], counters["received"])
        assert float(percent) == pytest.approx(100 * reason["value"], abs=0.005)
        assert reason["limit"] == 0.01
    elif code == "min_rate":
        rate = counters["valid"] / (counters["duration_ms"] / 1000)
        assert float(found.group(1)) == pytest.approx(rate, abs=0.05)
    elif code == "missing_symbols":
        assert reason["symbols"] == ["USDJPY", "EURGBP"]
    elif code == "max_latency":
        assert int(found.group(1)) == round(doc["latency"]["p99_ms"]) == round(reason["value"])
    elif code == "drop_ratio":
        percent, dropped, received = found.groups()
        after, before = doc["pipeline_stats"], doc["pipeline_stats_before"]
        assert int(dropped) == after["ticks_dropped"] - before["ticks_dropped"]
        assert int(received) == after["ticks_received"] - before["ticks_received"]
        assert 85 < float(percent) < 95
    elif code == "max_gap":
        gbp = next(s for s in doc["symbols"] if s["symbol"] == "GBPUSD")
        assert reason["symbols"] == ["GBPUSD"] and reason["value"] == gbp["longest_silence_ms"]


# A feed the backend closes, one that pauses past the 2 s read limit, and one that sends a
# message over the 64 MiB cap (the tool's own close with 1009): each time the run waits out
# its period; the loss is noted in the reports and under -verbose, and fails the run only
# with -require-feed.
LOSSES = [
    ("closed", ["--close-after", "300"], r"websocket: close 1000 \(normal\): feed closed after 300 ticks"),
    ("paused", ["--pause-after", "0.5", "--pause-for", "5"], r"read tcp .*: i/o timeout"),
    ("over the cap", ["--oversize-after", "300"], r"websocket: read limit exceeded"),
]


@pytest.mark.parametrize("require", [False, True], ids=["noted", "required"])
@pytest.mark.parametrize("knobs,cause", [c[1:] for c in LOSSES], ids=[c[0] for c in LOSSES])
def test_a_lost_feed_is_an_event_and_fails_with_require_feed(redis, out, knobs, cause, require):
    options = ["-duration", "3s", "-verbose", "-strict"] + (["-require-feed"] if require else [])
    res, doc, failures = reference_run(redis, out, knobs, options)
    lost = doc["feed"]["lost"]
    assert lost is not None and re.fullmatch(cause, lost["cause"]), doc["feed"]
    assert lost["last_message_ms"] < lost["at_ms"] < 3000
    assert doc["counters"]["duration_ms"] >= 3000  # the period is still waited out
    at = f"{round(lost['at_ms'])}ms" if lost["at_ms"] < 999.5 else f"{lost['at_ms'] / 1000:.1f}s"
    lines = res.stdout.decode().splitlines()
    event = next(l for l in lines if l.startswith("Feed lost at "))
    assert event.startswith(f"Feed lost at {at} (last message at ") and event.endswith(
        "): " + lost["cause"])
    assert lines.index(event) > lines.index("Feed Timing")
    assert junit_case(out, "5. Receiving market data").findtext("system-err") == event + "\n"
    if not require:
        assert res.returncode == 0 and doc["verdict"] == "PASS" and failures == []
        return
    assert res.returncode == 3
    [reason] = doc["reasons"]
    assert reason["code"] == "feed_lost" and reason["limit"] == 3000
    assert reason["text"] == event.replace(f"at {at} (", f"at {at} of 3.0s (")
    assert verdict_lines(res) == ["\u2717 TEST FAILED", "  Reason: " + reason["text"]]
    assert reason["text"] in failures


class PacedBackend(ScriptedBackend):
    """A scripted backend whose feed sends each message at its own offset, in seconds from
    the upgrade, and then stays open without a word."""

    def __init__(self, schedule):
        self.schedule = schedule
        super().__init__()

    def _feed(self, conn, headers):
        accept = accept_for(headers.get("sec-websocket-key", "")).encode()
        conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                     b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        start = time.monotonic()
        try:
            for at, message in self.schedule:
                time.sleep(max(0.0, start + at - time.monotonic()))
                conn.sendall(frame(message))
            while conn.recv(65536):
                pass
        except OSError:
            pass


def tick(symbol):
    return json.dumps({"type": "market_tick", "symbol": symbol, "bid": 1.1, "ask": 1.1001,
                       "spread": 0.9, "timestamp": int(time.time() * 1000), "lp": "LP1"})


def test_an_empty_symbol_is_not_judged_by_max_gap(redis, out):
    # EURUSD every 20 ms; two ticks of the empty symbol at the start, then silence: the
    # empty symbol stays a symbol of its own, but its silence fails nothing.
    schedule = [(i * 0.02, tick("EURUSD")) for i in range(150)]
    schedule[1:1] = [(0.0, tick("")), (0.05, tick(""))]
    schedule.sort(key=lambda m: m[0])
    backend = PacedBackend(schedule)
    try:
        res = run_tool(["-backend", backend.url, "-redis", redis.addr, "-ws", backend.ws_url,
                        "-token", "tok-123", "-duration", "2s", "-max-gap", "1s",
                        "-json", str(out / "r.json"), "-junit", str(out / "r.xml")], timeout=60)
    finally:
        backend.close()
    doc, failures = reports(out)
    silences = {s["symbol"]: s["longest_silence_ms"] for s in doc["symbols"]}
    assert silences[""] > 1000 and silences["EURUSD"] < 1000, silences
    assert "  : 2" in res.stdout.decode().splitlines()
    assert doc["verdict"] == "PASS", doc["reasons"]
    assert failures == []


@pytest.mark.parametrize("bodies,text", [
    ([stats_body(received=100), False], "Pipeline statistics unavailable"),
    ([stats_body(received=100)], "Pipeline statistics did not advance"),
], ids=["second probe failed", "not advanced"])
def test_the_drop_ratio_needs_both_probes_and_an_advance(redis, out, bodies, text):
    backend = ScriptedBackend(messages=[tick("EURUSD")] * 150, stats_bodies=bodies)
    try:
        res = run_tool(["-backend", backend.url, "-redis", redis.addr, "-ws", backend.ws_url,
                        "-token", "tok-123", "-duration", "1s", "-max-drop-ratio", "0.5",
                        "-json", str(out / "r.json"), "-junit", str(out / "r.xml")], timeout=60)
    finally:
        backend.close()
    doc, failures = reports(out)
    assert [(r["code"], r["text"]) for r in doc["reasons"]] == [("drop_ratio", text)]
    assert verdict_lines(res) == ["\u2717 TEST FAILED", "  Reason: " + text]
    assert failures == [text]


# Redis ACL users for the tool: the rules the README gives, and the same without LLEN.
ACL_USERS = ["--user", "ci", "on", ">ci-secret-1", "~market_data:*", "+@connection", "+ping",
             "+llen", "+select",
             "--user", "nollen", "on", ">ci-secret-2", "~market_data:*", "+@connection", "+ping",
             "+select",
             "--user", "lag", "on", ">ci-secret-3", "~market_data:*", "+@connection", "+ping",
             "+llen", "+lindex", "+select",
             "--user", "nolindex", "on", ">ci-secret-4", "~market_data:*", "+@connection",
             "+ping", "+llen", "+select"]


@pytest.fixture(scope="module")
def acl_redis():
    server = RedisServer(extra_args=ACL_USERS).start()
    yield server
    server.stop()


@pytest.mark.parametrize("user,secret", [("ci", "ci-secret-1"), ("nollen", "ci-secret-2")])
def test_storage_errors_are_shown_in_the_reports_and_verbose(acl_redis, out, user, secret):
    with Backend(acl_redis.addr, ["--rate", "400", "--symbols", "EURUSD,GBPUSD",
                                  "--quote-interval", "0"]) as b:
        res = run_tool(["-backend", b.url, "-redis", f"redis://{user}:{secret}@{acl_redis.addr}",
                        "-ws", f"ws://127.0.0.1:{b.port}", "-token", b.token(), "-duration",
                        "2s", "-verbose", "-json", str(out / "r.json"), "-junit",
                        str(out / "r.xml")], timeout=60)
    doc, _ = reports(out)
    text = res.stdout.decode()
    assert secret not in text and secret not in (out / "r.json").read_text()
    stored = {s["symbol"]: (s["stored"], s["storage_error"]) for s in doc["symbols"]}
    lines = text.splitlines()
    if user == "ci":  # the README's rules are enough
        assert all(n > 0 and e is None for n, e in stored.values()), stored
        assert "Storage errors (shown as 0 ticks stored):" not in lines
        return
    for symbol, (n, error) in stored.items():
        assert n == 0 and error.startswith("NOPERM") and "llen" in error, stored
        assert f"   {symbol}: 0 ticks stored" in lines  # the console's stage 6 is unchanged
        assert f"  {symbol}: {error}" in lines
    first = lines.index("Storage errors (shown as 0 ticks stored):")
    assert first > lines.index("Feed Timing")
    stage6 = junit_case(out, "6. Verifying Redis storage")
    assert stage6.find("failure") is None
    assert stage6.findtext("system-err").splitlines() == lines[first:first + 1 + len(stored)]


# -max-storage-lag 1s on a 3 s run against a fresh store, read by an ACL user with the
# README's rules plus +lindex, or without +lindex: (id, backend knobs, user, the reason text as
# a pattern; None for a pass, what EURUSD's list holds before the run).
STORAGE_LAG = [
    ("kept", [], "lag", None),
    ("undecodable", ["--storage-skip-symbol", "EURUSD"], "lag",
     r"Storage behind the feed by more than 1\.0s: EURUSD \(undecodable\)", ["not a tick"]),
    ("stopped", ["--storage-stop-after", "1"], "lag",
     r"Storage behind the feed by more than 1\.0s: (\w+) (\d+\.\d)s, (\w+) (\d+\.\d)s"),
    ("skipped", ["--storage-skip-symbol", "EURUSD"], "lag",
     r"Storage behind the feed by more than 1\.0s: EURUSD \(empty\)"),
    ("unreadable", [], "nolindex",
     r"Storage behind the feed by more than 1\.0s: EURUSD \((NOPERM [^)]*lindex[^)]*)\), "
     r"GBPUSD \(NOPERM [^)]*\)"),
]
SECRETS = {"lag": "ci-secret-3", "nolindex": "ci-secret-4"}


@pytest.mark.parametrize("knobs,user,pattern,held", [(c + ([],))[1:5] for c in STORAGE_LAG],
                         ids=[c[0] for c in STORAGE_LAG])
def test_max_storage_lag_judges_the_newest_stored_tick(acl_redis, out, knobs, user, pattern,
                                                       held):
    assert acl_redis.command("FLUSHALL").startswith(b"+OK")
    for element in held:
        assert acl_redis.command("RPUSH", "market_data:EURUSD", element).startswith(b":")
    with Backend(acl_redis.addr, ["--rate", "400", "--symbols", "EURUSD,GBPUSD",
                                  "--quote-interval", "0", *knobs]) as b:
        res = run_tool(["-backend", b.url, "-redis",
                        f"redis://{user}:{SECRETS[user]}@{acl_redis.addr}",
                        "-ws", f"ws://127.0.0.1:{b.port}", "-token", b.token(), "-duration",
                        "3s", "-max-storage-lag", "1s", "-strict", "-json", str(out / "r.json"),
                        "-junit", str(out / "r.xml")], timeout=60)
    doc, failures = reports(out)
    stored = {s["symbol"]: s["stored"] for s in doc["symbols"]}
    if pattern is None:
        assert res.returncode == 0, res.stdout.decode()
        assert verdict_lines(res) == ["\u2713 TEST PASSED"] and doc["reasons"] == []
        assert all(n > 0 for n in stored.values()), stored
        return
    assert res.returncode == 3, res.stdout.decode()
    [reason] = doc["reasons"]
    assert reason["code"] == "storage_lag" and reason["limit"] == 1000
    found = re.fullmatch(pattern, reason["text"])
    assert found, reason
    assert verdict_lines(res) == ["\u2717 TEST FAILED", "  Reason: " + reason["text"]]
    assert reason["text"] in failures
    if knobs and knobs[0] == "--storage-stop-after":
        first, lag1, second, lag2 = found.groups()
        assert reason["symbols"] == [first, second] and {first, second} == set(stored)
        assert float(lag1) >= float(lag2) > 1.0  # worst first
        assert reason["value"] / 1000 == pytest.approx(float(lag1), abs=0.05)
        assert all(n > 0 for n in stored.values()), stored  # stored for the first second
    elif knobs:
        assert reason["symbols"] == ["EURUSD"] and stored["EURUSD"] == len(held)
        assert stored["GBPUSD"] > 0
    else:  # LLEN is allowed, LINDEX is not: the lengths still show
        assert reason["symbols"] == ["EURUSD", "GBPUSD"]
        assert all(n > 0 for n in stored.values()), stored
        assert SECRETS[user] not in res.stdout.decode()


@pytest.mark.parametrize("lag", [False, True], ids=["not judged", "max-storage-lag"])
def test_a_wrong_database_fails_only_with_max_storage_lag(acl_redis, out, lag):
    # The backend stores into database 0; the tool reads database 2, where every list is
    # empty: 0 stored, which only -max-storage-lag judges.
    assert acl_redis.command("FLUSHALL").startswith(b"+OK")
    with Backend(acl_redis.addr, ["--rate", "400", "--symbols", "EURUSD,GBPUSD",
                                  "--quote-interval", "0"]) as b:
        res = run_tool(["-backend", b.url, "-redis",
                        f"redis://lag:{SECRETS['lag']}@{acl_redis.addr}/2",
                        "-ws", f"ws://127.0.0.1:{b.port}", "-token", b.token(), "-duration",
                        "2s", "-strict", "-json", str(out / "r.json"), "-junit",
                        str(out / "r.xml")] + (["-max-storage-lag", "1s"] if lag else []),
                       timeout=60)
    doc, failures = reports(out)
    held = acl_redis.command("LLEN", "market_data:EURUSD")  # database 0 holds ticks
    assert held.startswith(b":") and held != b":0\r\n", held
    lines = res.stdout.decode().splitlines()
    assert {s["symbol"]: s["stored"] for s in doc["symbols"]} == {"EURUSD": 0, "GBPUSD": 0}
    assert "   EURUSD: 0 ticks stored" in lines and "   GBPUSD: 0 ticks stored" in lines
    if not lag:
        assert res.returncode == 0 and verdict_lines(res) == ["\u2713 TEST PASSED"]
        assert doc["reasons"] == [] and failures == []
        return
    assert res.returncode == 3, res.stdout.decode()
    [reason] = doc["reasons"]
    assert reason["code"] == "storage_lag" and reason["symbols"] == ["EURUSD", "GBPUSD"]
    assert reason["text"] == ("Storage behind the feed by more than 1.0s: EURUSD (empty), "
                              "GBPUSD (empty)")
    assert verdict_lines(res) == ["\u2717 TEST FAILED", "  Reason: " + reason["text"]]
    assert failures == [reason["text"]]


@pytest.mark.parametrize("verbose", [False, True], ids=["plain", "verbose"])
def test_a_stage_one_stop_carries_its_cause(out, verbose):
    # A path prefix the backend does not serve, and a port where nothing listens: the
    # fatal line is the same, the cause says which.
    backend = ScriptedBackend()
    try:
        for url, cause in [(backend.url + "/prefix", r'Get "http://127\.0\.0\.1:\d+/prefix/api/admin/'
                            r'pipeline-stats": unexpected status 404 Not Found'),
                           (f"http://127.0.0.1:{free_port()}",
                            r'Get "http://127\.0\.0\.1:\d+/api/admin/pipeline-stats": dial tcp '
                            r'127\.0\.0\.1:\d+: connect: connection refused')]:
            res = run_tool(["-backend", url, "-json", str(out / "r.json"), "-junit",
                            str(out / "r.xml")] + (["-verbose"] if verbose else []))
            doc, _ = reports(out)
            stage = doc["stages"][0]
            assert stage["error"] == "Backend health check failed"
            assert re.fullmatch(cause, stage["cause"]), stage
            lines = res.stderr.decode().splitlines()
            assert res.returncode == 1 and lines[0].endswith(" Backend health check failed")
            assert lines[1:] == (["   cause: " + stage["cause"]] if verbose else [])
            failure = junit_case(out, "1. Checking backend health").find("failure")
            assert failure.text == "Backend health check failed\ncause: " + stage["cause"]
    finally:
        backend.close()


def test_a_refused_upgrade_carries_its_status(redis, out):
    backend = ScriptedBackend()  # answers 404 to a feed path it does not serve
    try:
        res = run_tool(["-backend", backend.url, "-redis", redis.addr, "-ws",
                        backend.ws_url + "/prefix", "-token", "tok-123", "-verbose",
                        "-json", str(out / "r.json"), "-junit", str(out / "r.xml")])
    finally:
        backend.close()
    doc, _ = reports(out)
    stage = doc["stages"][3]
    assert stage["error"] == "WebSocket connection failed: websocket: bad handshake"
    assert stage["cause"] == "websocket: bad handshake (HTTP 404)"
    lines = res.stderr.decode().splitlines()
    assert lines[0].endswith(" WebSocket connection failed: websocket: bad handshake")
    assert lines[1:] == ["   cause: websocket: bad handshake (HTTP 404)"]
