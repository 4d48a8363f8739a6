"""No secret of a run leaves the process: the token, the login password, the Redis password
(from the variable or the -redis URL) and every URL's password are looked for, in every
form a peer or a report might carry them, on both output streams and in every report file
(-json, -junit, -metrics, -html). One table of runs, each built to make one leak likely:
a password with the bytes that end a URL early, a -ws URL with a password, peers that echo
what they were sent, and a one-letter token that must not garble the tool's own texts."""

import contextlib
import html
import json
import time

import pytest

from backend_fixture import ScriptedBackend
from conftest import FATAL_LINE, RedisServer, free_port, run_tool
from http_fixtures import RecordingServer, json_response, response, stats_json
from resp_fixture import HELLO_REPLY, FakeRedis

TOKEN = "Tok-Secret-31"
SPECIALS = 'p@:/#? "%41x'           # every byte that ends a URL's user part early
SPECIALS_SENT = 'p@:/#? "Ax'        # the same, decoded as a peer would receive it
ESCAPED = "s%40%3A%2F%23%3F%20%22%41w"  # the same bytes written as a valid URL
ESCAPED_SENT = 's@:/#? "Aw'
WS_PASSWORD = "WsSecret9"
LOGIN_PASSWORD = 'Login"Pw\\77'
REDIS_PASSWORD = "RedisPw-55"
REDIS_URL_PASSWORD = "UrlRedisPw7"


def tick(symbol="EURUSD"):
    return json.dumps({"type": "market_tick", "symbol": symbol, "bid": 1.1, "ask": 1.1001,
                       "spread": 0.9, "timestamp": int(time.time() * 1000), "lp": "LP1"})


def forms(secret):
    """The ways a text may carry `secret`: as is, in a JSON string, in XML or HTML text,
    and in a JSON document inside a script element."""
    in_json = json.dumps(secret, ensure_ascii=False)[1:-1]
    in_script = in_json.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")
    return {secret, in_json, json.dumps(secret)[1:-1], html.escape(secret),
            html.escape(secret, quote=False), in_script}


def echo_auth_redis():
    """A Redis that answers HELLO and AUTH with an error quoting their arguments, and
    every later command with the last of those quotes (as a careless proxy might)."""
    said = {"last": b"-NOAUTH Authentication required.\r\n"}

    def handle(_conn, args):
        name = args[0].lower()
        if name in (b"hello", b"auth"):
            if len(args) > 2:
                said["last"] = b"-NOAUTH bad credentials in '" + b" ".join(args) + b"'\r\n"
                return said["last"]
            return HELLO_REPLY
        return said["last"]
    return FakeRedis(handle)


def login_echoes_body():
    """A backend whose login answers 401 with the request body as its reason phrase."""
    def handler(req):
        if req.target.startswith("/api/admin/pipeline-stats"):
            return json_response(stats_json())
        if req.target == "/api/login":
            return response(401, b"", reason=req.body.decode())
        return response(404, b"no")
    return RecordingServer(handler)


def started(stack, server):
    stack.callback(server.close if hasattr(server, "close") else server.stop)
    return server


# Each case: (name, build) where build(stack) starts its servers and returns the options,
# the environment, the secrets to look for, and the lines that must appear as they are.
def specials_in_backend_url(stack):
    redis = started(stack, RedisServer().start())
    port = free_port()  # nothing listens: stage 1 fails
    url = f"http://bob:{SPECIALS}@127.0.0.1:{port}"
    shown = f"http://bob:***@127.0.0.1:{port}"
    return (["-backend", url, "-redis", redis.addr, "-token", TOKEN], {},
            [SPECIALS, SPECIALS_SENT, TOKEN],
            {"stdout": ["Backend: " + shown], "fatal": "Backend health check failed",
             "json_backend": shown})


def escaped_specials_whole_run(stack):
    redis = started(stack, RedisServer().start())
    backend = started(stack, ScriptedBackend(messages=[tick()] * 5, token=TOKEN))
    url = backend.url.replace("http://", f"http://ci:{ESCAPED}@")
    shown = backend.url.replace("http://", "http://ci:***@")
    return (["-backend", url, "-redis", redis.addr, "-ws", backend.ws_url], {
        "MDP_E2E_USERNAME": "ci", "MDP_E2E_PASSWORD": ESCAPED_SENT},
        [ESCAPED, ESCAPED_SENT, TOKEN],
        {"stdout": ["Backend: " + shown, "   \u2713 Token obtained"], "json_backend": shown})


def password_in_ws_url(stack):
    redis = started(stack, RedisServer().start())
    backend = started(stack, ScriptedBackend(messages=[tick()]))
    ws = backend.ws_url.replace("ws://", f"ws://alice:{WS_PASSWORD}@")
    return (["-backend", backend.url, "-redis", redis.addr, "-ws", ws, "-token", TOKEN], {},
            [WS_PASSWORD, TOKEN],
            {"stdout": ["WebSocket: " + backend.ws_url.replace("ws://", "ws://alice:***@")],
             "fatal": "WebSocket connection failed: malformed ws or wss URL"})


def login_reason_echoes_the_body(stack):
    redis = started(stack, RedisServer().start())
    srv = started(stack, login_echoes_body())
    body = json.dumps({"password": "xxxxx", "username": "trader"}, separators=(",", ":"))
    return (["-backend", srv.url, "-redis", redis.addr, "-ws", f"ws://127.0.0.1:{srv.port}"],
            {"MDP_E2E_USERNAME": "trader", "MDP_E2E_PASSWORD": LOGIN_PASSWORD},
            [LOGIN_PASSWORD],
            {"fatal": f'Failed to get auth token: Post "{srv.url}/api/login": '
                      f"unexpected status 401 {body}"})


def redis_echoes_auth_from_the_variable(stack):
    redis = started(stack, echo_auth_redis())
    backend = started(stack, ScriptedBackend())
    return (["-backend", backend.url, "-redis", redis.addr, "-token", TOKEN],
            {"MDP_E2E_REDIS_PASSWORD": REDIS_PASSWORD}, [REDIS_PASSWORD, TOKEN],
            {"fatal_starts": "Redis connection failed: NOAUTH bad credentials in '"})


def redis_echoes_auth_from_the_url(stack):
    redis = started(stack, echo_auth_redis())
    backend = started(stack, ScriptedBackend())
    url = f"redis://u:{REDIS_URL_PASSWORD}@{redis.addr}"
    shown = f"redis://u:***@{redis.addr}"
    return (["-backend", backend.url, "-redis", url, "-token", TOKEN], {},
            [REDIS_URL_PASSWORD, TOKEN],
            {"stdout": ["Redis: " + shown], "json_redis": shown,
             "fatal_starts": "Redis connection failed: NOAUTH bad credentials in '"})


def one_letter_token(stack):
    backend = started(stack, ScriptedBackend())
    port = free_port()
    refused = f"Redis connection failed: dial tcp 127.0.0.1:{port}: connect: connection refused"
    return (["-backend", backend.url, "-redis", f"127.0.0.1:{port}"], {"MDP_E2E_TOKEN": "t"},
            [], {"fatal": refused, "json_error": refused, "nothing_masked": True})


CASES = [specials_in_backend_url, escaped_specials_whole_run, password_in_ws_url,
         login_reason_echoes_the_body, redis_echoes_auth_from_the_variable,
         redis_echoes_auth_from_the_url, one_letter_token]


@pytest.mark.parametrize("build", CASES, ids=[c.__name__ for c in CASES])
def test_no_secret_leaves_the_process(build, out):
    reports = {"-json": out / "r.json", "-junit": out / "r.xml", "-metrics": out / "r.prom",
               "-html": out / "r.html"}
    with contextlib.ExitStack() as stack:
        args, env, secrets, want = build(stack)
        args = args + ["-duration", "1s"] + [a for o, p in reports.items() for a in (o, str(p))]
        res = run_tool(args, env=env, timeout=120)

    outputs = {"stdout": res.stdout.decode("utf-8", "replace"),
               "stderr": res.stderr.decode("utf-8", "replace")}
    for option, path in reports.items():
        outputs[option] = path.read_text(encoding="utf-8")
    doc = json.loads(outputs["-json"])
    outputs["-json decoded"] = json.dumps(doc, ensure_ascii=False)  # every escape undone
    for secret in secrets:
        assert len(secret) >= 4
        for form in forms(secret):
            for where, text in outputs.items():
                assert form not in text, f"{form!r} in {where}"

    stdout_lines = outputs["stdout"].split("\n")
    for line in want.get("stdout", []):
        assert line in stdout_lines
    # Our own texts are never altered by masking.
    assert stdout_lines[:3] == ["=" * 40, "Market Data Pipeline E2E Test", "=" * 40]
    if "fatal" in want or "fatal_starts" in want:
        assert res.returncode == 1
        last = outputs["stderr"].split("\n")[-2] + "\n"
        m = FATAL_LINE.fullmatch(last)
        assert m, outputs["stderr"]
        fatal = m.group(1)
        if "fatal" in want:
            assert fatal == want["fatal"]
        else:
            assert fatal.startswith(want["fatal_starts"]) and "xxxxx" in fatal, fatal
        failed = [s for s in doc["stages"] if s["ok"] is False and not s["skipped"]]
        assert [s["error"] for s in failed] == [want.get("json_error", fatal)]
    else:
        assert res.returncode == 0, outputs["stderr"]
    if want.get("nothing_masked"):
        # The Redis client's diagnostic lines and the fatal line keep every word.
        assert outputs["stderr"].count("connect: connection refused") == 5
        assert all("xxxxx" not in text for text in outputs.values())
    if "json_backend" in want:
        assert doc["options"]["backend"] == want["json_backend"]
    if "json_redis" in want:
        assert doc["options"]["redis"] == want["json_redis"]
