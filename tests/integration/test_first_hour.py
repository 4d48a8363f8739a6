"""What a first run in CI meets: -wait-ready against peers that start late or answer
"not yet", the errors it does not wait out, the hint on a Redis scheme mismatch, and the
Markdown summary of -summary as a job summary page renders it."""

import json
import re
import select
import signal
import subprocess
import time

import lxml.html
import markdown
import pytest

from backend_fixture import ScriptedBackend
from backend_helpers import PASSWORD, USERNAME, Backend
from conftest import FATAL_LINE, RedisServer, fatal_message, free_port, run_tool, tool_env, tool_path, \
    stop_process
from http_fixtures import RecordingServer, json_response, make_ca, response, stats_json, \
    tls_server_context
from loopback import LoopbackServer, close_quietly
from resp_fixture import FakeRedis, redis70

HINT = " (is the server plain or TLS? use redis:// or rediss://)"
WAITING = re.compile(r"   waiting for (the backend|Redis): (.+) \(attempt (\d+), (\S+) of (\S+)\)")


@pytest.fixture(scope="module")
def redis():
    server = RedisServer().start()
    yield server
    server.stop()


def waiting_lines(stdout):
    """(what, cause, attempt, limit) of each waiting line, in order."""
    out = []
    for line in stdout.decode().splitlines():
        m = WAITING.fullmatch(line)
        if m:
            out.append((m.group(1), m.group(2), int(m.group(3)), m.group(5)))
    return out


def lines(stdout):
    return stdout.decode().splitlines()


def tick(symbol="EURUSD"):
    return json.dumps({"type": "market_tick", "symbol": symbol, "bid": 1.1, "ask": 1.1001,
                       "spread": 0.9, "timestamp": int(time.time() * 1000), "lp": "LP1"})


def read_until(tool, marker, seconds=20):
    """The tool's standard output, line by line, until `marker` shows or `seconds` pass."""
    seen = b""
    deadline = time.monotonic() + seconds
    while marker not in seen and time.monotonic() < deadline:
        ready, _, _ = select.select([tool.stdout], [], [], 1)
        if ready:
            seen += tool.stdout.readline()
    return seen


def test_waits_for_a_backend_that_starts_late(redis):
    port = free_port()
    tool = subprocess.Popen(
        [tool_path(), "-backend", f"http://127.0.0.1:{port}", "-ws", f"ws://127.0.0.1:{port}",
         "-redis", redis.addr, "-wait-ready", "1m", "-duration", "2s"],
        env=tool_env({"MDP_E2E_USERNAME": USERNAME, "MDP_E2E_PASSWORD": PASSWORD}),
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    backend = None
    try:
        # The backend starts only once the tool has been refused.
        seen = read_until(tool, b"waiting for the backend")
        assert b"waiting for the backend: connection refused (attempt 1, " in seen, seen
        backend = Backend(redis.addr, args=("--port", str(port))).start()
        rest, err = tool.communicate(timeout=60)
    finally:
        stop_process(tool, timeout=5)
        if backend:
            backend.stop()
    stdout = seen + rest
    assert tool.returncode == 0, stdout + err
    waits = waiting_lines(stdout)
    assert waits and all(w[:2] == ("the backend", "connection refused") for w in waits)
    assert [w[2] for w in waits] == list(range(1, len(waits) + 1))
    assert all(w[3] == "1m0s" for w in waits)
    out = lines(stdout)
    assert out.index("1. Checking backend health...") > max(
        i for i, line in enumerate(out) if WAITING.fullmatch(line))
    assert out[-1] == "\u2713 TEST PASSED"


def test_a_stop_signal_ends_the_waiting(out):
    tool = subprocess.Popen(
        [tool_path(), "-backend", f"http://127.0.0.1:{free_port()}", "-wait-ready", "1m",
         "-json", str(out / "r.json")],
        env=tool_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        stdin=subprocess.DEVNULL)
    try:
        seen = read_until(tool, b"(attempt 2,")
        tool.send_signal(signal.SIGTERM)
        rest, err = tool.communicate(timeout=30)
    finally:
        stop_process(tool, timeout=5)
    assert tool.returncode == 143, err
    assert FATAL_LINE.fullmatch(err.decode()).group(1) == "interrupted by SIGTERM"
    assert lines(seen + rest)[-1] == "1. Checking backend health..."
    doc = json.loads((out / "r.json").read_text())
    assert doc["verdict"] == "ERROR"


def test_waits_out_http_503_then_redis_loading():
    answers = []

    def stats(req):
        answers.append(req.target)
        if len(answers) <= 2:
            return response(503, b"starting", reason="Service Unavailable")
        return json_response(stats_json())

    base = redis70()
    pings = []

    def loading(conn, args):
        if args[0].lower() == b"ping":
            pings.append(conn)
            # More than the client's own retries of one attempt: the first attempt fails.
            if len(pings) <= 4:
                return b"-LOADING Redis is loading the dataset in memory\r\n"
        return base(conn, args)

    backend = RecordingServer(stats)
    fake = FakeRedis(loading)
    try:
        res = run_tool(["-backend", backend.url, "-redis", fake.addr, "-token", "t",
                        "-ws", f"ws://127.0.0.1:{free_port()}", "-duration", "0s",
                        "-wait-ready", "30s"], timeout=60)
    finally:
        backend.close()
        fake.close()
    # The stream's port is closed: stage 4 stops the run, after the waiting ended.
    assert fatal_message(res).startswith("WebSocket connection failed: ")
    waits = waiting_lines(res.stdout)
    assert [w[:3] for w in waits] == [("the backend", "HTTP 503", 1),
                                      ("the backend", "HTTP 503", 2),
                                      ("Redis", "LOADING", 1)]
    out = lines(res.stdout)
    first_stage = out.index("1. Checking backend health...")
    assert out[first_stage - 1].startswith("   waiting for Redis: LOADING (attempt 1, ")
    assert out[first_stage + 1].startswith("   \u2713 Backend OK")
    assert any(line.startswith("   \u2713 Redis OK") for line in out)
    # Two refused probes and the one that answered while waiting, then stage 1's own.
    assert len(answers) == 4


def refusing_backend():
    return RecordingServer(lambda req: response(401, b"no"))


def untrusted_tls_backend(tmp_path):
    _, cert, key = make_ca(tmp_path)
    return RecordingServer(lambda req: json_response(stats_json()),
                           tls_context=tls_server_context(cert, key))


# Errors that waiting does not cure: the run goes on at once and the stage stops it.
@pytest.mark.parametrize("peer", ["401", "tls"])
def test_an_error_not_waited_out_goes_on_at_once(redis, tmp_path, peer):
    backend = refusing_backend() if peer == "401" else untrusted_tls_backend(tmp_path)
    try:
        res = run_tool(["-backend", backend.url, "-redis", redis.addr, "-wait-ready", "1m"],
                       timeout=60)
        connections = backend.connections
    finally:
        backend.close()
    assert fatal_message(res) == "Backend health check failed"
    assert waiting_lines(res.stdout) == []
    assert lines(res.stdout)[-1] == "1. Checking backend health..."
    # One attempt while waiting, then stage 1's (over one kept-alive connection, or two).
    assert connections <= 2


def test_a_refused_redis_login_is_not_waited_out():
    backend = RecordingServer(lambda req: json_response(stats_json()))
    base = redis70()
    fake = FakeRedis(lambda conn, args: (
        b"-WRONGPASS invalid username-password pair or user is disabled.\r\n"
        if args[0].lower() in (b"hello", b"auth") else base(conn, args)))
    try:
        res = run_tool(["-backend", backend.url, "-redis", f"redis://ci:pw-1234@{fake.addr}",
                        "-wait-ready", "1m"], timeout=60)
    finally:
        backend.close()
        fake.close()
    assert fatal_message(res) == ("Redis connection failed: WRONGPASS invalid username-password "
                                  "pair or user is disabled.")
    assert waiting_lines(res.stdout) == []


class TlsAlertServer(LoopbackServer):
    """Answers whatever comes with a TLS alert record, as a TLS-only port meets plain text."""

    def __init__(self):
        super().__init__()
        self.start()

    def handle(self, conn, number):
        try:
            conn.recv(4096)
            conn.sendall(b"\x15\x03\x03\x00\x02\x02\x46")
        except OSError:
            pass
        finally:
            close_quietly(conn)


# The scheme that does not fit the server is hinted at in the fatal line.
@pytest.mark.parametrize("scheme", ["redis", "rediss"])
def test_a_redis_scheme_mismatch_is_hinted_at(scheme):
    backend = RecordingServer(lambda req: json_response(stats_json()))
    server = TlsAlertServer() if scheme == "redis" else FakeRedis()
    try:
        res = run_tool(["-backend", backend.url, "-redis",
                        f"{scheme}://127.0.0.1:{server.port}"], timeout=60)
    finally:
        backend.close()
        server.close()
    # The Redis client's own diagnostic lines may come before the fatal line.
    assert res.returncode == 1
    fatal = FATAL_LINE.fullmatch(res.stderr.decode().splitlines()[-1] + "\n")
    assert fatal, res.stderr
    message = fatal.group(1)
    assert message.startswith("Redis connection failed: ")
    assert message.endswith(HINT), message


def test_a_plain_redis_failure_has_no_hint():
    backend = RecordingServer(lambda req: json_response(stats_json()))
    try:
        res = run_tool(["-backend", backend.url, "-redis", f"127.0.0.1:{free_port()}"],
                       timeout=60)
    finally:
        backend.close()
    last = res.stderr.decode().splitlines()[-1]
    assert "connection refused" in last and HINT not in last


def render(summary_text):
    """The summary as GitHub's job summary shows it, near enough: Markdown with tables."""
    return lxml.html.fromstring("<div>" + markdown.markdown(summary_text, extensions=["tables"])
                                + "</div>")


def table_rows(table):
    return [[cell.text_content().strip() for cell in row.xpath("./th|./td")]
            for row in table.xpath(".//tr")]


def test_summary_is_appended_per_run_and_renders_as_tables(out):
    hostile = "a|b<img src=x onerror=alert(1)>`c`"
    summary = out / "summary.md"
    summary.write_text("## From an earlier step\n")
    backend = ScriptedBackend(messages=[tick() for _ in range(120)] + [tick(hostile)])
    fake = FakeRedis()
    try:
        passed = run_tool(["-backend", backend.url, "-redis", fake.addr, "-ws", backend.ws_url,
                           "-token", "t", "-duration", "1s", "-summary", str(summary)],
                          timeout=60)
    finally:
        backend.close()
        fake.close()
    assert passed.returncode == 0, passed.stderr
    stopped = run_tool(["-backend", f"http://127.0.0.1:{free_port()}", "-summary", str(summary)])
    assert fatal_message(stopped) == "Backend health check failed"

    text = summary.read_text()
    assert text.startswith("## From an earlier step\n### mdp-e2e: \u2713 TEST PASSED\n")
    assert text.count("### mdp-e2e: ") == 2
    page = render(text)
    assert page.xpath("//img") == []  # the symbol stays text
    headings = [h.text_content() for h in page.xpath("//h3")]
    assert headings == ["mdp-e2e: \u2713 TEST PASSED", "mdp-e2e: \u2717 ERROR"]
    stage_tables = [t for t in page.xpath("//table")
                    if table_rows(t)[0] == ["Stage", "Outcome", "Time"]]
    assert len(stage_tables) == 2
    passed_stages, stopped_stages = (table_rows(t)[1:] for t in stage_tables)
    assert [row[0] for row in passed_stages] == [
        "1. Checking backend health", "2. Checking Redis", "3. Authentication",
        "4. Connecting WebSocket", "5. Receiving market data", "6. Verifying Redis storage"]
    assert all(row[1] == "\u2713 ok" for row in passed_stages)
    assert stopped_stages[0][1].startswith("\u2717 Backend health check failed (Get ")
    assert [row[1] for row in stopped_stages[1:]] == ["not run"] * 5
    silences = next(t for t in page.xpath("//table") if table_rows(t)[0][0] == "Symbol")
    symbols = [row[0] for row in table_rows(silences)[1:]]
    assert sorted(symbols) == sorted(["EURUSD", hostile])
    assert "Tick rate" in page.text_content()
    assert "- Backend health check failed" in text
