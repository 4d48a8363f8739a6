"""The report files (-json, -junit, -metrics), -strict, the limits and -verbose: whole runs
against the scripted backend or the reference backend and a real redis-server, each report
read back by a real parser (jsonschema, lxml, prometheus_client), the metrics file also
checked by promtool."""

import json
import os
import re
import shutil
import socket
import subprocess
import threading
import time

import jsonschema
import pytest
from lxml import etree
from prometheus_client.parser import text_string_to_metric_families

from backend_fixture import ScriptedBackend
from backend_helpers import Backend
from conftest import REPO, RedisServer, free_port, one_cpu, run_tool, tool_version

SCHEMA = json.loads((REPO / "docs" / "report.schema.json").read_text())
TOKEN = "tok-123"  # the scripted backend's token: no report may hold it
RULES = ["empty_symbol", "bid_not_positive", "ask_not_positive", "bid_not_below_ask",
         "spread_above_50bp", "zero_timestamp", "older_than_60s"]


def tick(symbol="EURUSD", bid=1.1, ask=1.1001, ts=None):
    return json.dumps({"type": "market_tick", "symbol": symbol, "bid": bid, "ask": ask,
                       "spread": 0.9, "timestamp": int(time.time() * 1000) if ts is None else ts,
                       "lp": "LP1"})


@pytest.fixture
def redis():
    server = RedisServer().start()
    yield server
    server.stop()


def report_args(out):
    return ["-json", str(out / "r.json"), "-junit", str(out / "r.xml"),
            "-metrics", str(out / "r.prom")]


def run_scripted(messages, redis, out, extra=(), duration="1s"):
    backend = ScriptedBackend(messages=messages)
    try:
        return run_tool(["-backend", backend.url, "-redis", redis.addr, "-ws", backend.ws_url,
                         "-token", TOKEN, "-duration", duration] + report_args(out)
                        + list(extra), timeout=120)
    finally:
        backend.close()


def read_reports(out):
    """The three files, each checked by its parser: (json dict, junit root, metrics dict)."""
    raw = {name: (out / name).read_bytes() for name in ("r.json", "r.xml", "r.prom")}
    for name, data in raw.items():
        assert TOKEN.encode() not in data, name
    assert sorted(os.listdir(out)) == ["r.json", "r.prom", "r.xml"]  # no temporary left over
    doc = json.loads(raw["r.json"])
    jsonschema.validate(doc, SCHEMA)
    assert doc["version"] == tool_version()  # the full version, as -version shows it
    root = etree.fromstring(raw["r.xml"])
    return doc, root, read_metrics(out / "r.prom")


def read_metrics(path):
    """The metrics file as {(name, sorted labels): value}, after `promtool check metrics` passed
    on it without a word, and checked to hold one run as a file for a textfile collector
    should: no counter, no `_total` family, no empty label value."""
    promtool = shutil.which("promtool")
    assert promtool, "promtool is missing: scripts/setup installs the prometheus package"
    data = path.read_bytes()
    check = subprocess.run([promtool, "check", "metrics"], input=data, capture_output=True,
                           timeout=60)
    assert check.returncode == 0 and not check.stdout and not check.stderr, check
    metrics = {}
    for family in text_string_to_metric_families(data.decode()):
        assert family.type in ("gauge", "summary"), (family.name, family.type)
        for s in family.samples:
            assert not s.name.endswith("_total"), s.name
            assert all(v != "" for v in s.labels.values()), s
            metrics[(s.name, tuple(sorted(s.labels.items())))] = s.value
    return metrics


def assert_outcome_metrics(metrics, verdict, fired=(), fatal_stage=0):
    """The verdict's three series, every reason code with 1 only where it fired, the stage
    that stopped the run, and the build's version."""
    for v in ("PASS", "FAIL", "ERROR"):
        assert metrics[("mdp_e2e_verdict", (("verdict", v),))] == (v == verdict)
    codes = {dict(k[1])["reason"]: v for k, v in metrics.items() if k[0] == "mdp_e2e_check_failed"}
    assert {"insufficient_data", "too_many_invalid", "max_latency", "max_gap"} <= set(codes)
    assert {c for c, v in codes.items() if v == 1} == set(fired)
    assert set(codes.values()) <= {0, 1}
    assert metrics[("mdp_e2e_fatal_stage", ())] == fatal_stage
    builds = [k for k in metrics if k[0] == "mdp_e2e_build_info"]
    assert len(builds) == 1 and dict(builds[0][1])["version"] == tool_version()
    assert metrics[builds[0]] == 1


def junit_cases(root):
    """{name: (outcome, message)} with outcome "passed", "failure" or "skipped"."""
    assert root.tag == "testsuites"
    suites = root.findall("testsuite")
    assert len(suites) == 1 and suites[0].get("name") == "mdp-e2e"
    suite = suites[0]
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d", suite.get("timestamp"))
    cases = {}
    for case in suite.findall("testcase"):
        float(case.get("time"))
        failure, skipped = case.find("failure"), case.find("skipped")
        if failure is not None:
            cases[case.get("name")] = ("failure", failure.get("message"))
        elif skipped is not None:
            cases[case.get("name")] = ("skipped", None)
        else:
            cases[case.get("name")] = ("passed", None)
    counts = {k: int(suite.get(k)) for k in ("tests", "failures", "errors", "skipped")}
    assert counts["tests"] == len(cases)
    assert counts["failures"] == sum(1 for o, _ in cases.values() if o == "failure")
    assert counts["skipped"] == sum(1 for o, _ in cases.values() if o == "skipped")
    props = {p.get("name"): p.get("value") for p in suite.find("properties")}
    assert set(props) >= {"backend", "redis", "ws"}
    return cases


STAGES = ["1. Checking backend health", "2. Checking Redis", "3. Authentication",
          "4. Connecting WebSocket", "5. Receiving market data", "6. Verifying Redis storage"]


def test_a_pass_in_all_three_reports(redis, out):
    redis.command("RPUSH", "market_data:EURUSD", "a", "b", "c")
    res = run_scripted([tick() for _ in range(120)] + [tick("GBP\"USD\n")], redis, out,
                       ["-strict"])
    assert res.returncode == 0, res.stderr
    assert res.stderr == b""
    doc, root, metrics = read_reports(out)
    assert doc["verdict"] == "PASS" and doc["reasons"] == [] and doc["exit_status"] == 0
    assert [s["name"] for s in doc["stages"]] == ["backend_health", "redis", "authentication",
                                                  "websocket", "collection", "storage"]
    assert all(s["ok"] and s["error"] is None for s in doc["stages"])
    assert doc["counters"]["received"] == 121 and doc["counters"]["valid"] == 121
    assert doc["options"]["token_given"] is True and doc["options"]["strict"] is True
    eur = next(s for s in doc["symbols"] if s["symbol"] == "EURUSD")
    assert eur["received"] == 120 and eur["stored"] == 3 and eur["latency"]["samples"] == 120
    assert any(s["symbol"] == "GBP\"USD\n" for s in doc["symbols"])  # raw feed text
    assert doc["latency"]["samples"] == 121

    cases = junit_cases(root)
    assert list(cases)[:6] == STAGES
    assert set(list(cases)[6:]) == {"received > 100", "valid > 95", "invalid <= 5"}
    assert all(o == "passed" for o, _ in cases.values())

    assert metrics[("mdp_e2e_probe_success", ())] == 1
    assert_outcome_metrics(metrics, "PASS")
    assert metrics[("mdp_e2e_run_ticks", (("result", "valid"),))] == 121
    assert metrics[("mdp_e2e_symbol_ticks", (("symbol", "GBP\"USD\n"),))] == 1
    assert metrics[("mdp_e2e_symbol_stored_ticks", (("symbol", "EURUSD"),))] == 3
    assert metrics[("mdp_e2e_run_tick_latency_seconds_count", ())] == 121
    assert ("mdp_e2e_run_tick_latency_seconds", (("quantile", "0.99"),)) in metrics
    assert {dict(k[1]).get("stage") for k in metrics
            if k[0] == "mdp_e2e_stage_duration_seconds"} == {s["name"] for s in doc["stages"]}
    assert metrics[("mdp_e2e_last_run_timestamp_seconds", ())] == pytest.approx(time.time(), abs=60)


def test_a_fail_counts_invalid_ticks_by_their_first_broken_rule(redis, out):
    now = int(time.time() * 1000)
    broken = ([tick("A", 1.2, 1.1)] * 3 + [tick("A", 0, 1)] * 2 + [tick("", -1, -1)]
              + [tick("B", 1, 1.1)] + [tick("B", 1.1, 1.1001, ts=0)] * 2
              + [tick("B", 1.1, 1.1001, ts=now - 120_000)] + [tick("C", 1, -1)])
    res = run_scripted([tick("A") for _ in range(40)] + broken, redis, out, ["-strict"])
    assert res.returncode == 3, res.stderr
    assert res.stdout.decode().endswith("\u2717 TEST FAILED\n  Reason: Insufficient data received\n"
                                        "  Reason: Too many invalid ticks\n")
    doc, root, metrics = read_reports(out)
    assert doc["verdict"] == "FAIL" and doc["exit_status"] == 3
    assert [r["text"] for r in doc["reasons"]] == ["Insufficient data received",
                                                   "Too many invalid ticks"]
    assert doc["reasons"][0] == {"code": "insufficient_data", "text": "Insufficient data received",
                                 "value": doc["counters"]["received"], "limit": 100, "symbols": []}
    want = dict.fromkeys(RULES, 0)
    want.update(empty_symbol=1, bid_not_positive=2, ask_not_positive=1, bid_not_below_ask=3,
                spread_above_50bp=1, zero_timestamp=2, older_than_60s=1)
    assert doc["counters"]["invalid_by_rule"] == want
    by_symbol = {s["symbol"]: s for s in doc["symbols"]}
    assert by_symbol["A"]["invalid"] == 5 and by_symbol["A"]["valid"] == 40
    assert by_symbol["A"]["invalid_by_rule"]["bid_not_below_ask"] == 3
    assert by_symbol["B"]["invalid_by_rule"]["zero_timestamp"] == 2
    for rule, n in want.items():
        assert metrics[("mdp_e2e_run_invalid_ticks", (("rule", rule),))] == n
    assert metrics[("mdp_e2e_probe_success", ())] == 0
    assert_outcome_metrics(metrics, "FAIL", fired=("insufficient_data", "too_many_invalid"))
    assert metrics[("mdp_e2e_symbol_ticks", (("symbol", "(empty)"),))] == 1
    cases = junit_cases(root)
    assert cases["received > 100"] == ("failure", "Insufficient data received")
    assert cases["invalid <= 5"] == ("failure", "Too many invalid ticks")
    assert cases["valid > 95"][0] == "failure"
    assert all(cases[s] == ("passed", None) for s in STAGES)


def test_a_fatal_stop_still_writes_the_reports_without_secrets(redis, out):
    port = free_port()  # nothing listens there
    backend = f"http://ci:hunter2@127.0.0.1:{port}"
    res = run_tool(["-backend", backend, "-redis", redis.addr, "-token", TOKEN, "-strict"]
                   + report_args(out))
    assert res.returncode == 1
    assert res.stderr.decode().endswith(" Backend health check failed\n")
    for name in ("r.json", "r.xml", "r.prom"):
        assert b"hunter2" not in (out / name).read_bytes()
    doc, root, metrics = read_reports(out)
    assert doc["verdict"] == "ERROR" and doc["exit_status"] == 1
    assert doc["reasons"] == [{"code": "fatal_stop", "text": "Backend health check failed",
                               "value": None, "limit": None, "symbols": []}]
    assert doc["options"]["backend"] == f"http://ci:***@127.0.0.1:{port}"
    assert doc["stages"][0]["ok"] is False
    assert doc["stages"][0]["error"] == "Backend health check failed"
    assert all(s["skipped"] and s["milliseconds"] is None for s in doc["stages"][1:])
    assert doc["pipeline_stats"] is None
    cases = junit_cases(root)
    assert cases[STAGES[0]] == ("failure", "Backend health check failed")
    assert all(cases[s][0] == "skipped" for s in STAGES[1:])
    assert all(cases[r][0] == "skipped" for r in ("received > 100", "valid > 95", "invalid <= 5"))
    assert metrics[("mdp_e2e_probe_success", ())] == 0
    assert_outcome_metrics(metrics, "ERROR", fatal_stage=1)


NONCHAR = "\ufffe"  # not an XML 1.0 character, nor is U+FFFF


def redis_with_odd_error():
    """A fake Redis whose PING fails with an error text holding U+FFFE and U+FFFF."""
    from resp_fixture import FakeRedis, redis70
    base = redis70()

    def handle(conn, args):
        if args[0].lower() == b"ping":
            return ("-ERR odd " + NONCHAR + "\uffff state\r\n").encode()
        return base(conn, args)
    return FakeRedis(handle)


def backend_with_odd_login():
    """Statistics that pass; a login refused with a reason phrase holding U+FFFE."""
    from http_fixtures import RecordingServer, json_response, stats_json

    def handle(req):
        if req.target.startswith("/api/admin/pipeline-stats"):
            return json_response(stats_json())
        return ("HTTP/1.1 401 Denied " + NONCHAR + "\r\nContent-Length: 0\r\n\r\n").encode()
    return RecordingServer(handle)


# A peer's text with characters that XML 1.0 cannot hold still gives a JUnit file that an
# XML parser reads: those characters come out as U+FFFD.
@pytest.mark.parametrize("odd_redis,stage,words", [
    (True, "2. Checking Redis", "ERR odd \ufffd\ufffd state"),
    (False, "3. Authentication", "unexpected status 401 Denied \ufffd"),
], ids=["a Redis error", "a login reason phrase"])
def test_junit_file_parses_whatever_a_peer_wrote(redis, out, odd_redis, stage, words):
    backend = backend_with_odd_login()
    fake = redis_with_odd_error() if odd_redis else None
    try:
        res = run_tool(["-backend", backend.url, "-redis", fake.addr if fake else redis.addr,
                        "-junit", str(out / "r.xml")],
                       env={"MDP_E2E_USERNAME": "ci", "MDP_E2E_PASSWORD": "hunter2-x"})
    finally:
        backend.close()
        if fake:
            fake.close()
    assert res.returncode == 1, res.stderr
    raw = (out / "r.xml").read_bytes()
    assert NONCHAR.encode() not in raw and "\uffff".encode() not in raw
    outcome, message = junit_cases(etree.fromstring(raw))[stage]
    assert outcome == "failure" and words in message, message


@pytest.mark.parametrize("make_path,reason", [
    (lambda d: d / "missing" / "r.json", 'folder "{d}/missing" does not exist'),
    (lambda d: d / "file" / "r.json", '"{d}/file" is not a folder'),
    (lambda d: d, '"{d}" is a folder'),
])
def test_an_unwritable_report_path_stops_before_stage_one(out, make_path, reason):
    (out / "file").write_text("x")
    path = make_path(out)
    for option in ("-json", "-junit", "-metrics", "-html"):
        res = run_tool([option, str(path), "-backend", f"http://127.0.0.1:{free_port()}"])
        assert res.returncode == 2
        assert res.stdout == b""
        assert res.stderr.decode() == (f'invalid value "{path}" for flag {option}: '
                                       + reason.format(d=out) + "\n")


def fifo(path):
    os.mkfifo(path)
    return path


def unix_socket(path):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.bind(str(path))
    sock.close()  # the socket file stays
    return path


def symlink(path, to):
    path.symlink_to(to)
    return path


def regular(path):
    path.write_text("x")
    return path


# Report options the run refuses at start, each with the line it prints; {d} is the folder.
# Made in the folder by `setup`; nothing here opens a device or touches /dev.
REFUSED_TARGETS = [
    ("a FIFO", lambda d: ["-json", fifo(d / "p")],
     'invalid value "{d}/p" for flag -json: "{d}/p" is a FIFO, not a regular file'),
    ("a socket", lambda d: ["-metrics", unix_socket(d / "s")],
     'invalid value "{d}/s" for flag -metrics: "{d}/s" is a socket, not a regular file'),
    ("a link to a FIFO", lambda d: ["-junit", symlink(d / "l", fifo(d / "p"))],
     'invalid value "{d}/l" for flag -junit: "{d}/l" is a FIFO, not a regular file'),
    ("a link to nothing", lambda d: ["-html", symlink(d / "l", d / "gone")],
     'invalid value "{d}/l" for flag -html: "{d}/l" is a symbolic link to a missing file'),
    ("the same new file twice", lambda d: ["-json", d / "r", "-html", d / "r"],
     'invalid value "{d}/r" for flag -html: same file as -json'),
    ("the same file by a link",
     lambda d: ["-junit", regular(d / "r.prom"), "-metrics", symlink(d / "l", d / "r.prom")],
     'invalid value "{d}/l" for flag -metrics: same file as -junit'),
    ("the same new file by ..", lambda d: ["-junit", d / "r", "-json", d / "f" / ".." / "r"],
     'invalid value "{d}/r" for flag -junit: same file as -json'),
    ("the later of three", lambda d: ["-html", d / "a", "-json", d / "a", "-junit", d / "b"],
     'invalid value "{d}/a" for flag -html: same file as -json'),
]


@pytest.mark.parametrize("setup,line", [c[1:] for c in REFUSED_TARGETS],
                         ids=[c[0] for c in REFUSED_TARGETS])
def test_a_report_target_that_is_not_a_file_of_its_own_is_refused_at_start(out, setup, line):
    """Exit status 2 and one line naming the option, the file and the reason, before the
    banner and without the usage listing; whatever was there is left as it was."""
    (out / "f").mkdir()
    args = [str(a) for a in setup(out)]
    before = {p.name: p.lstat() for p in out.iterdir()}
    res = run_tool(args + ["-backend", f"http://127.0.0.1:{free_port()}"])
    assert res.returncode == 2
    assert res.stdout == b""
    assert res.stderr.decode() == line.format(d=out) + "\n"
    after = {p.name: p.lstat() for p in out.iterdir()}
    assert after.keys() == before.keys()
    assert all(after[n].st_mode == before[n].st_mode and after[n].st_ino == before[n].st_ino
               for n in after)


def test_reports_go_through_a_link_and_new_ones_follow_the_umask(redis, out):
    """Under umask 077: a new report is 0600; a link to a report (0640) stays a link, its
    target is replaced in the target's own folder and keeps its mode."""
    real = out / "real"
    real.mkdir()
    (real / "r.json").write_text("old")
    (real / "r.json").chmod(0o640)
    (out / "r.json").symlink_to(real / "r.json")
    old = os.umask(0o077)
    try:
        res = run_scripted([tick() for _ in range(120)], redis, out)
    finally:
        os.umask(old)
    assert res.returncode == 0, res.stderr
    assert (out / "r.json").is_symlink()
    assert json.loads((real / "r.json").read_text())["verdict"] == "PASS"
    assert (real / "r.json").stat().st_mode & 0o7777 == 0o640
    assert os.listdir(real) == ["r.json"]
    assert sorted(os.listdir(out)) == ["r.json", "r.prom", "r.xml", "real"]
    for new in ("r.prom", "r.xml"):
        assert (out / new).stat().st_mode & 0o7777 == 0o600, new


def test_a_report_that_cannot_be_written_at_the_end_exits_1(redis, out):
    folder = out / "gone"
    folder.mkdir()
    backend = ScriptedBackend(messages=[tick() for _ in range(120)])
    timer = threading.Timer(0.8, lambda: shutil.rmtree(folder))
    try:
        timer.start()
        res = run_tool(["-backend", backend.url, "-redis", redis.addr, "-ws", backend.ws_url,
                        "-token", TOKEN, "-duration", "2s", "-json", str(folder / "r.json"),
                        "-metrics", str(out / "r.prom")], timeout=120)
    finally:
        timer.cancel()
        backend.close()
    assert res.returncode == 1
    assert res.stdout.decode().endswith("\u2713 TEST PASSED\n")
    lines = res.stderr.decode().splitlines()
    assert len(lines) == 1 and lines[0].startswith(f'Report -json not written: writing "{folder}')
    assert (out / "r.prom").exists()


def test_strict_leaves_a_fail_without_it_at_status_0(redis, out):
    res = run_scripted([tick() for _ in range(10)], redis, out)
    assert res.returncode == 0
    doc, _, _ = read_reports(out)
    assert doc["verdict"] == "FAIL" and doc["exit_status"] == 0


# ---- measurements against the reference backend

def reference_run(redis, out, backend_args, tool_args, duration="3s", cpus=None):
    with Backend(redis.addr, ["--rate", "400", "--symbols", "EURUSD,GBPUSD",
                              "--quote-interval", "0", *backend_args]) as b:
        res = run_tool(["-backend", b.url, "-redis", redis.addr, "-ws", f"ws://127.0.0.1:{b.port}",
                        "-token", b.token(), "-duration", duration, "-verbose"]
                       + report_args(out) + list(tool_args), timeout=120, cpus=cpus)
    doc, _, _ = read_reports(out)
    return res, doc


# On one CPU the loop reads the feed itself, on more the read-ahead thread does; either way
# each tick carries the time noted after the network read that brought it.
@pytest.mark.parametrize("cpus", [None, one_cpu()], ids=["all CPUs", "one CPU"])
def test_latency_of_ticks_with_a_known_delay(redis, out, cpus):
    # Every time stamp 300 ms behind the clock: each tick arrives at least 300 ms "late",
    # plus the backend's own few milliseconds; the limit below it fails the run.
    res, doc = reference_run(redis, out, ["--clock-offset-ms", "-300"],
                             ["-max-latency", "290ms", "-strict"], cpus=cpus)
    lat = doc["latency"]
    assert lat["samples"] > 500 and lat["negative_count"] == 0
    for q in ("p50_ms", "p90_ms", "p99_ms", "max_ms"):
        assert 300 * 0.99 <= lat[q] <= 300 * 1.01 + 40, (q, lat)
    assert lat["p50_ms"] <= lat["p90_ms"] <= lat["p99_ms"] <= lat["p99_9_ms"] <= lat["max_ms"]
    for sym in doc["symbols"]:  # a symbol's quantiles are within 3 % (or 10 µs)
        assert 300 * 0.97 <= sym["latency"]["p50_ms"] <= 340 * 1.03, sym
    assert res.returncode == 3
    [reason] = doc["reasons"]
    assert reason["code"] == "max_latency" and reason["limit"] == 290
    assert reason["text"] == f"Tick latency p99 {round(lat['p99_ms'])}ms above 290ms"
    lines = res.stdout.decode().splitlines()
    timing = lines[lines.index("Feed Timing") - 1:]
    assert timing[0] == "=" * 40 and timing[2] == "=" * 40
    assert timing[3].startswith("Tick latency: p50 ")
    assert lines[-2:] == ["\u2717 TEST FAILED", "  Reason: " + reason["text"]]


def test_ticks_stamped_ahead_show_the_clock_offset(redis, out):
    res, doc = reference_run(redis, out, ["--clock-offset-ms", "500"], [], duration="2s")
    lat = doc["latency"]
    assert lat["samples"] == 0 and lat["p50_ms"] is None
    assert lat["negative_count"] == doc["counters"]["received"] > 100
    assert -500 <= lat["negative_min_ms"] <= -450
    assert res.returncode == 0
    out_text = res.stdout.decode()
    assert "Apparent clock offset: " in out_text and "\u2713 TEST PASSED" in out_text


def test_silence_of_a_symbol_paused_mid_run(redis, out):
    res, doc = reference_run(
        redis, out, ["--pause-symbol", "GBPUSD", "--pause-after", "1", "--pause-for", "1.5"],
        ["-max-gap", "1s"])
    by_symbol = {s["symbol"]: s for s in doc["symbols"]}
    assert 1400 <= by_symbol["GBPUSD"]["longest_silence_ms"] <= 1900, by_symbol["GBPUSD"]
    assert by_symbol["EURUSD"]["longest_silence_ms"] < 500
    assert by_symbol["EURUSD"]["first_tick_ms"] < 500
    assert res.returncode == 0  # no -strict
    assert doc["verdict"] == "FAIL"
    [reason] = doc["reasons"]
    assert re.fullmatch(r"Symbol silent for longer than 1s: GBPUSD 1\.[4-9]s from "
                        r"\d\d:\d\d:\d\d\.\d{3} UTC", reason["text"]), reason
    assert reason["symbols"] == ["GBPUSD"] and reason["code"] == "max_gap"
    lines = res.stdout.decode().splitlines()
    assert any(l.startswith("  GBPUSD: ") and ", silent 1." in l for l in lines), lines
