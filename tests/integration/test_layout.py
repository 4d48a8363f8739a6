"""A backend laid out unlike the reference: each layout option against the reference backend
configured the same way (the run passes) and against its default layout (the run meets the
failure the mismatch gives); the token in a header, out of a proxy's access log; how a path
option joins a base URL ending in "/"; and the option errors."""

import json
import re

import pytest

from backend_helpers import PASSWORD, USERNAME, Backend
from conftest import RedisServer, run_tool
from http_fixtures import make_tls_files
from test_nginx import Nginx

FATAL_LINE = re.compile(rb"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)\n")
TOKEN = "layout-fixed-token-3141"
LOGIN = {"MDP_E2E_USERNAME": USERNAME, "MDP_E2E_PASSWORD": PASSWORD}
STORED = re.compile(r"^   [A-Z]{6}: (\d+) ticks stored$", re.M)


@pytest.fixture(scope="module")
def redis():
    server = RedisServer().start()
    yield server
    server.stop()


@pytest.fixture(scope="module")
def default_backend():
    # A Redis of its own, so that no configured backend's lists meet its keys.
    server = RedisServer().start()
    backend = Backend(server.addr, env={"MDP_BACKEND_TOKEN": TOKEN}).start()
    yield server, backend
    backend.stop()
    server.stop()


def run(backend, redis_addr, extra, env=None, base_suffix=""):
    return run_tool(["-backend", backend.url + base_suffix,
                     "-ws", f"ws://127.0.0.1:{backend.port}" + base_suffix,
                     "-redis", redis_addr, "-duration", "2s", *extra], env=env, timeout=60)


def assert_passed(res):
    out = res.stdout.decode()
    assert res.returncode == 0, (out, res.stderr)
    assert out.endswith("\u2713 TEST PASSED\n"), out
    stored = [int(n) for n in STORED.findall(out)]
    assert stored and all(n > 0 for n in stored), out


def fatal(res):
    assert res.returncode == 1, (res.stdout, res.stderr)
    return FATAL_LINE.fullmatch(res.stderr).group(1).decode()


# (id, backend flags, tool options, environment of the tool, what the tool's options meet
# on a backend of the default layout: a fatal line's start, or "0 stored")
CASES = [
    ("stats-path", ["--stats-path", "/v2/stats"], ["-stats-path", "/v2/stats?full=1"], None,
     "Backend health check failed"),
    ("login-path", ["--login-path", "/v2/login"], ["-login-path", "/v2/login"], LOGIN,
     'Failed to get auth token: Post "http://127.0.0.1:{port}/v2/login": unexpected status 404'),
    ("ws-path", ["--ws-path", "/v2/feed"], ["-ws-path", "/v2/feed"], None,
     "WebSocket connection failed: websocket: bad handshake"),
    ("token-query", ["--token-query", "access_token"], ["-token-query", "access_token"], None,
     "WebSocket connection failed: websocket: bad handshake"),
    ("token-header", ["--token-header", "Authorization", "--token-query", ""],
     ["-token-query", "", "-token-header", "Authorization: Bearer {token}"], None,
     "WebSocket connection failed: websocket: bad handshake"),
    ("token-header-bare", ["--token-header", "X-Feed-Token", "--token-query", ""],
     ["-token-query", "", "-token-header", "X-Feed-Token: {token}"], None,
     "WebSocket connection failed: websocket: bad handshake"),
    ("redis-key-pattern", ["--key-pattern", "ticks:{symbol}:v2"],
     ["-redis-key-pattern", "ticks:{symbol}:v2"], None, "0 stored"),
    ("login-token-field", ["--login-token-field", "access_token"],
     ["-login-token-field", "access_token"], LOGIN,
     "Failed to get auth token: login response carried no token"),
]


@pytest.mark.parametrize("backend_flags, options, env, mismatch", [c[1:] for c in CASES],
                         ids=[c[0] for c in CASES])
def test_each_option_fits_its_layout_and_misses_the_default(redis, default_backend, backend_flags,
                                                             options, env, mismatch):
    token = [] if env else ["-token", TOKEN]
    with Backend(redis.addr, backend_flags, env={"MDP_BACKEND_TOKEN": TOKEN}) as backend:
        assert_passed(run(backend, redis.addr, options + token, env))

    default_redis, default = default_backend
    res = run(default, default_redis.addr, options + token, env)
    if mismatch == "0 stored":
        out = res.stdout.decode()
        assert res.returncode == 0, (out, res.stderr)
        assert "   \u2713 Redis OK (EURUSD ticks: 0)\n" in out
        stored = [int(n) for n in STORED.findall(out)]
        assert stored and all(n == 0 for n in stored), out
    else:
        assert fatal(res).startswith(mismatch.format(port=default.port))


def test_a_token_in_a_header_stays_out_of_the_proxy_log_and_the_reports(redis, tmp_path):
    certs = make_tls_files(tmp_path)
    report = tmp_path / "run.json"
    with Backend(redis.addr, ["--token-header", "Authorization", "--token-query", ""],
                 env={"MDP_BACKEND_TOKEN": TOKEN}) as backend:
        nginx = Nginx(backend.port, certs["cert"], certs["key"]).start()
        try:
            base = f"127.0.0.1:{nginx.port}"
            common = ["-backend", f"https://{base}", "-ws", f"wss://{base}", "-redis", redis.addr,
                      "-duration", "2s", "-cacert", certs["ca"], "-token", TOKEN]
            res = run_tool(common + ["-token-query", "", "-json", str(report),
                                     "-token-header", "Authorization: Bearer {token}"],
                           timeout=60)
            assert_passed(res)
            header_log = "\n".join(nginx.access_log())
            # The same run with the token in the query, as by default: nginx logs it.
            query = run_tool(common, timeout=60)
            query_log = "\n".join(nginx.access_log())[len(header_log):]
        finally:
            nginx.stop()
    assert '"GET /ws HTTP/1.1" 101' in header_log, header_log
    assert TOKEN not in header_log
    assert fatal(query) == "WebSocket connection failed: websocket: bad handshake"
    assert f'"GET /ws?token={TOKEN} HTTP/1.1" 401' in query_log, query_log

    out = res.stdout.decode()
    assert ("Layout: stats /api/admin/pipeline-stats, login /api/login, feed /ws, "
            "key market_data:{symbol}, token in header Authorization\n") in out
    written = out + res.stderr.decode() + report.read_text()
    assert TOKEN not in written and "Bearer" not in written
    doc = json.loads(report.read_text())
    assert {k: doc["options"][k] for k in ("stats_path", "login_path", "ws_path", "token_query",
                                            "token_header_name", "redis_key_pattern",
                                            "login_token_field")} == {
        "stats_path": "/api/admin/pipeline-stats", "login_path": "/api/login", "ws_path": "/ws",
        "token_query": "", "token_header_name": "Authorization",
        "redis_key_pattern": "market_data:{symbol}", "login_token_field": "token"}


def test_a_base_ending_in_a_slash_loses_it_only_before_a_given_path(redis, default_backend):
    flags = ["--stats-path", "/v2/stats", "--login-path", "/v2/login", "--ws-path", "/v2/feed"]
    options = ["-stats-path", "/v2/stats", "-login-path", "/v2/login", "-ws-path", "/v2/feed"]
    with Backend(redis.addr, flags, env={"MDP_BACKEND_TOKEN": TOKEN}) as backend:
        res = run(backend, redis.addr, options, LOGIN, base_suffix="/")
        assert_passed(res)
        assert ("Layout: stats /v2/stats, login /v2/login, feed /v2/feed, "
                "key market_data:{symbol}\n") in res.stdout.decode()
    # Without path options the join is as it always was: "//api/admin/pipeline-stats",
    # which the reference backend does not serve.
    default_redis, default = default_backend
    plain = run(default, default_redis.addr, ["-token", TOKEN], base_suffix="/")
    assert fatal(plain) == "Backend health check failed"
    assert b"Layout:" not in plain.stdout


@pytest.mark.parametrize("args, message", [
    (["-stats-path", "v2/stats"], 'invalid value "v2/stats" for flag -stats-path: must start with "/"'),
    (["-login-path", ""], 'invalid value "" for flag -login-path: must start with "/"'),
    (["-ws-path=feed"], 'invalid value "feed" for flag -ws-path: must start with "/"'),
    (["-token-query", ""],
     'invalid value "" for flag -token-query: the token needs a place: give -token-header'),
    (["-token-header", "Authorization: Bearer"],
     'invalid value "Authorization: Bearer" for flag -token-header: must hold {token} exactly once'),
    (["-token-header", "Authorization: {token}{token}"],
     'invalid value "Authorization: {token}{token}" for flag -token-header: '
     'must hold {token} exactly once'),
    (["-token-header", "Bearer {token}"],
     'invalid value "Bearer {token}" for flag -token-header: '
     'must be "Name: value" with {token} in the value'),
    (["-token-header", "Sec-WebSocket-Protocol: {token}"],
     'invalid value "Sec-WebSocket-Protocol: {token}" for flag -token-header: '
     'header Sec-WebSocket-Protocol belongs to the WebSocket handshake'),
    (["-token-header", "HOST: {token}"],
     'invalid value "HOST: {token}" for flag -token-header: '
     'header HOST belongs to the WebSocket handshake'),
    (["-token-header", "X: {token}\r\nHost: evil"],
     'invalid value "X: {token}\\r\\nHost: evil" for flag -token-header: '
     'must not hold a control character'),
    (["-redis-key-pattern", "ticks:{SYMBOL}"],
     'invalid value "ticks:{SYMBOL}" for flag -redis-key-pattern: must hold {symbol}'),
    (["-login-token-field", ""], 'invalid value "" for flag -login-token-field: must not be empty'),
    (["-login-token-field", 'a"b'],
     'invalid value "a\\"b" for flag -login-token-field: '
     'must hold no control character, quote or backslash'),
])
def test_layout_option_errors(args, message):
    res = run_tool(args)
    assert res.returncode == 2
    assert res.stdout == b""
    first, rest = res.stderr.decode().split("\n", 1)
    assert first == message
    assert rest.startswith("Usage of ")
