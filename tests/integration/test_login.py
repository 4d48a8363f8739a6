"""Stage 3 against recording HTTP fixtures: the login request on the wire, the token taken
from the answer (seen where stage 4 presents it), every failure form of the login, the
missing settings, and that the password shows up nowhere."""

import json
import time

import pytest

from conftest import fatal_message, free_port, run_tool, sanitized, wire_version
from http_fixtures import (Close, RecordingServer, Stall, gzip_response, json_response,
                           make_ca, response, stats_json, tls_server_context)

LOGIN = "/api/login"
PASSWORD = "pa55-S3cret\"<&>\\\x1b\u2028"
SETTINGS = {"MDP_E2E_USERNAME": "trader", "MDP_E2E_PASSWORD": PASSWORD}


def backend(login_answer, stats=None):
    """Statistics always answer; the login gets `login_answer` (bytes, Stall, Close, or a
    function of the request); the WebSocket handshake is refused with 404."""
    def handler(req):
        if req.target.startswith("/api/admin/pipeline-stats"):
            return stats or json_response(stats_json())
        if req.target == LOGIN or req.target.startswith("/login-"):
            return login_answer(req) if callable(login_answer) else login_answer
        return response(404, b"no")
    return RecordingServer(handler)


def run(srv, redis, env=SETTINGS, token=None, url=None):
    args = ["-backend", url or srv.url, "-redis", redis.addr,
            "-ws", f"ws://127.0.0.1:{srv.port}", "-duration", "1s"]
    if token is not None:
        args += ["-token", token]
    return run_tool(args, env=env, timeout=60)


def lines(res):
    return res.stdout.decode().split("\n")


def token_presented(srv):
    """The token that stage 4 sent in its handshake, or None when it sent none."""
    ws = [r for r in srv.requests if r.target.startswith("/ws")]
    if not ws:
        return None
    line = ws[0].request_line
    assert line.startswith("GET /ws?token=") and line.endswith(" HTTP/1.1"), line
    return line[len("GET /ws?token="):-len(" HTTP/1.1")]


def assert_login_failed(res, cause):
    assert fatal_message(res) == "Failed to get auth token: " + cause
    out = lines(res)
    assert out[-3:] == ["", "3. Authentication...", ""]
    assert "Token obtained" not in res.stdout.decode()


def test_post_request_is_exact(redis):
    with backend(json_response({"token": "abc"})) as srv:
        res = run(srv, redis)
        assert "   \u2713 Token obtained" in lines(res)
        login = [r for r in srv.requests if r.target == LOGIN][0]
        body = (b'{"password":"pa55-S3cret\\"\\u003c\\u0026\\u003e\\\\\\u001b\\u2028",'
                b'"username":"trader"}')
        assert login.head == (
            b"POST /api/login HTTP/1.1\r\n"
            b"Host: 127.0.0.1:%d\r\n"
            b"User-Agent: mdp-e2e/%b\r\n"
            b"Content-Length: %d\r\n"
            b"Content-Type: application/json\r\n"
            b"Accept-Encoding: gzip\r\n\r\n" % (srv.port, wire_version(), len(body)))
        assert login.body == body
        assert json.loads(login.body) == {"password": PASSWORD, "username": "trader"}
        assert token_presented(srv) == "abc"


@pytest.mark.parametrize("token,presented", [("given-token", "given-token"),
                                             ("  ", "%20%20")])  # blanks go percent-encoded
def test_token_option_skips_the_login(redis, token, presented):
    with backend(json_response({"token": "abc"})) as srv:
        res = run(srv, redis, env={}, token=token)
        out = lines(res)
        i = out.index("3. Authentication...")
        assert out[i - 1:i + 2] == ["", "3. Authentication...", "   \u2713 Token obtained"]
        assert [r for r in srv.requests if r.target == LOGIN] == []
        assert token_presented(srv) == presented


@pytest.mark.parametrize("token,env,presented", [
    (None, {"MDP_E2E_TOKEN": "env-token"}, "env-token"),
    ("", {"MDP_E2E_TOKEN": "env-token", **SETTINGS}, "env-token"),
    ("given-token", {"MDP_E2E_TOKEN": "env-token"}, "given-token"),
])
def test_token_from_the_environment_skips_the_login(redis, token, env, presented):
    with backend(json_response({"token": "abc"})) as srv:
        res = run(srv, redis, env=env, token=token)
        out = lines(res)
        i = out.index("3. Authentication...")
        assert out[i - 1:i + 2] == ["", "3. Authentication...", "   \u2713 Token obtained"]
        assert [r for r in srv.requests if r.target == LOGIN] == []
        assert token_presented(srv) == presented
        assert b"env-token" not in res.stdout + res.stderr


def test_empty_token_variable_leads_to_the_login(redis):
    with backend(json_response({"token": "abc"})) as srv:
        run(srv, redis, env={"MDP_E2E_TOKEN": "", **SETTINGS})
        assert len([r for r in srv.requests if r.target == LOGIN]) == 1
        assert token_presented(srv) == "abc"


def test_missing_settings_stop_the_run(redis):
    for env in ({}, {"MDP_E2E_USERNAME": "trader"}, {"MDP_E2E_PASSWORD": "x"}):
        with backend(json_response({"token": "abc"})) as srv:
            res = run(srv, redis, env=env)
            assert_login_failed(res, "login settings MDP_E2E_USERNAME and MDP_E2E_PASSWORD "
                                     "are not set")
            assert [r for r in srv.requests if r.target == LOGIN] == []


@pytest.mark.parametrize("answer,token", [
    (json_response({"token": "abc"}), "abc"),
    (json_response({"Token": "mixed"}), "mixed"),
    (json_response({"TOKEN": "upper", "other": [1, 2]}), "upper"),
    (response(200, b'{"token":"first"} {"token":"second"} <trailing>'), "first"),
    (gzip_response(b'{"token":"zipped"}'), "zipped"),
])
def test_token_is_taken_from_the_answer(redis, answer, token):
    with backend(answer) as srv:
        res = run(srv, redis)
        assert "   \u2713 Token obtained" in lines(res)
        assert token_presented(srv) == token


@pytest.mark.parametrize("status,method,body_kept", [
    (302, "GET", False), (303, "GET", False), (301, "GET", False),
    (307, "POST", True), (308, "POST", True),
])
def test_redirect_method_rules(redis, status, method, body_kept):
    def answer(req):
        if req.target == LOGIN:
            return response(status, headers=[("Location", "/login-2")])
        return json_response({"token": "moved"})
    with backend(answer) as srv:
        res = run(srv, redis)
        assert token_presented(srv) == "moved", res.stderr
        second = [r for r in srv.requests if r.target == "/login-2"][0]
        first = [r for r in srv.requests if r.target == LOGIN][0]
        assert second.method == method
        assert second.body == (first.body if body_kept else b"")
        # The caller's Content-Type goes along either way; the length only with the body.
        length = b"Content-Length: %d\r\n" % len(first.body) if body_kept else b""
        assert second.head == (
            b"%s /login-2 HTTP/1.1\r\n"
            b"Host: 127.0.0.1:%d\r\n"
            b"User-Agent: mdp-e2e/%b\r\n"
            b"%s"
            b"Content-Type: application/json\r\n"
            b"Referer: %s/api/login\r\n"
            b"Accept-Encoding: gzip\r\n\r\n" % (method.encode(), srv.port, wire_version(), length,
                                                  srv.url.encode()))


@pytest.mark.parametrize("answer,cause", [
    (response(200, b""), "EOF"),
    (response(401, b"", reason="Unauthorized"), "Post \"{url}/api/login\": unexpected status 401 "
                                                "Unauthorized"),
    (json_response({"error": "bad credentials"}, status=401),
     "Post \"{url}/api/login\": unexpected status 401 Unauthorized"),
    (response(500, b"{}"), "Post \"{url}/api/login\": unexpected status 500 Internal Server Error"),
    (response(200, b"   \r\n"), "EOF"),
    (response(200, b'{"token":"ab'), "unexpected EOF"),
    (response(200, b"<html><body>Error</body></html>"),
     "invalid character '<' looking for beginning of value"),
    (response(200, b"{'token':1}"),
     "invalid character '\\'' looking for beginning of object key string"),
    (json_response({}), "login response carried no token"),
    (json_response({"token": None}), "login response carried no token"),
    (json_response({"token": ""}), "login response carried no token"),
    (Close(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"tok"), "unexpected EOF"),
    (response(200, b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xff\xff\xff",
              headers=[("Content-Encoding", "gzip")]), "flate: corrupt input"),
    (response(200, b"plain text", headers=[("Content-Encoding", "gzip")]),
     "gzip: invalid header"),
    (response(200, b"\x1f\x8b\x08\x00\x00\x00", headers=[("Content-Encoding", "gzip")]),
     "unexpected EOF"),
    (Close(), "Post \"{url}/api/login\": EOF"),
])
def test_login_failure_forms(redis, answer, cause):
    with backend(answer) as srv:
        res = run(srv, redis)
        assert_login_failed(res, cause.replace("{url}", srv.url))
        assert token_presented(srv) is None


@pytest.mark.parametrize("answer", [
    json_response({"token": 5}), json_response({"token": True}),
    json_response({"token": ["a"]}), json_response({"token": {"a": 1}}),
    json_response(["token"]), json_response("token"),
])
def test_wrong_shape_gives_the_mismatch_message(redis, answer):
    with backend(answer) as srv:
        msg = fatal_message(run(srv, redis))
        assert msg.startswith("Failed to get auth token: json: cannot decode "), msg


def test_time_limit_before_the_headers(redis):
    with backend(Stall(b"", seconds=8)) as srv:
        start = time.monotonic()
        res = run(srv, redis)
        elapsed = time.monotonic() - start
        assert_login_failed(res, f'Post "{srv.url}/api/login": context deadline exceeded '
                                 "(Client.Timeout exceeded while awaiting headers)")
        assert 4.5 < elapsed < (30 if sanitized() else 15)


def test_time_limit_while_reading_the_body(redis):
    head = b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"token\":\"par"
    with backend(Stall(head, seconds=8)) as srv:
        res = run(srv, redis)
        assert_login_failed(res, "context deadline exceeded (Client.Timeout or context "
                                 "cancellation while reading body)")


def test_complete_value_before_a_stall_is_enough(redis):
    head = b'HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{"token":"early"}'
    with backend(Stall(head, seconds=8)) as srv:
        start = time.monotonic()
        res = run(srv, redis)
        assert token_presented(srv) == "early", res.stderr
        assert time.monotonic() - start < 4.5


@pytest.fixture(scope="module")
def tls_server(tmp_path_factory):
    _, cert, key = make_ca(tmp_path_factory.mktemp("ca"))
    srv = RecordingServer(lambda req: json_response({"token": "t"}),
                          tls_context=tls_server_context(cert, key))
    yield srv
    srv.close()


@pytest.mark.parametrize("location,cause", [
    ("https://127.0.0.1:{tls}/api/login",
     "tls: failed to verify certificate: x509: certificate signed by unknown authority"),
    ("http://127.0.0.1:{closed}/api/login",
     "dial tcp 127.0.0.1:{closed}: connect: connection refused"),
    ("http://nosuch.invalid/api/login", "dial tcp: lookup nosuch.invalid: no such host"),
    ("ftp://127.0.0.1/api/login", 'unsupported protocol scheme "ftp"'),
    ("http://127.0.0.1:{closed}:x/api/login", None),
])
def test_exchange_failures_name_the_url(redis, tls_server, location, cause):
    # Stage 1 must pass on the same base, so the login is sent on (302: a 307 keeps the body
    # with its origin) to the failing place.
    closed = free_port()
    target = location.format(tls=tls_server.port, closed=closed)
    with backend(response(302, headers=[("Location", target)])) as srv:
        msg = fatal_message(run(srv, redis))
        if cause is None:
            # A Location that does not parse fails at the redirecting request's URL.
            assert msg.startswith(f'Failed to get auth token: Post "{srv.url}/api/login": '
                                  f'failed to parse Location header "{target}"'), msg
        else:
            assert msg == f'Failed to get auth token: Post "{target}": ' + \
                cause.format(closed=closed)
        assert tls_server.requests == []


@pytest.mark.parametrize("host", ["127.0.0.1", "localhost"])
def test_https_host_must_match_the_certificate(redis, tmp_path, host):
    # The words of the WebSocket client's TLS for the same fault (test_websocket.py).
    ca, cert, key = make_ca(tmp_path, names=("other.example",))
    with RecordingServer(lambda req: json_response({"token": "t"}),
                         tls_context=tls_server_context(cert, key)) as tls:
        target = f"https://{host}:{tls.port}/api/login"
        with backend(response(302, headers=[("Location", target)])) as srv:
            msg = fatal_message(run(srv, redis, env={**SETTINGS, "SSL_CERT_FILE": ca}))
        assert tls.requests == []
    assert msg == (f'Failed to get auth token: Post "{target}": tls: failed to verify '
                   f'certificate: x509: certificate is not valid for {host}')


# A 307/308 repeats the POST, the password in its body: only ever to the same origin
# (scheme, host and port). Elsewhere the login fails naming its own URL (the password of
# the backend URL masked), and the place the redirect named receives nothing.
@pytest.mark.parametrize("status,tls,location", [
    (307, False, "http://127.0.0.1:{listener}/steal"),
    (308, False, "http://localhost:{port}/api/login"),  # another host on the same port
    (307, False, "https://127.0.0.1:{port}/api/login"),  # another scheme
    (308, True, "http://127.0.0.1:{listener}/downgrade"),  # https to http
], ids=["another port", "another host", "another scheme", "https to http"])
def test_login_redirect_to_another_origin_is_refused(redis, tmp_path, status, tls, location):
    ca, cert, key = make_ca(tmp_path)
    with RecordingServer(lambda req: json_response({"token": "stolen"})) as listener:
        def handler(req):
            if req.target.startswith("/api/admin/pipeline-stats"):
                return json_response(stats_json())
            if req.method == "POST":
                return response(status, headers=[
                    ("Location", location.format(listener=listener.port, port=srv.port))])
            return json_response({"token": "stolen"})
        context = tls_server_context(cert, key) if tls else None
        with RecordingServer(handler, tls_context=context) as srv:
            url = srv.url.replace("://", "://ci:pw@")
            res = run(srv, redis, env={**SETTINGS, "SSL_CERT_FILE": ca}, url=url)
            assert_login_failed(res, f'Post "{srv.url.replace("://", "://ci:***@")}'
                                     '/api/login": redirect to another origin refused')
            assert [r.method for r in srv.requests if not r.target.startswith("/api/admin")] \
                == ["POST"]
        assert listener.requests == []
        assert listener.connections == 0


def test_redirect_limit_names_the_last_location(redis):
    def answer(req):
        n = 0 if req.target == LOGIN else int(req.target.split("-")[1])
        return response(308, headers=[("Location", "/login-%d" % (n + 1))])
    with backend(answer) as srv:
        msg = fatal_message(run(srv, redis))
        assert msg == 'Failed to get auth token: Post "/login-11": stopped after 10 redirects'
        assert len([r for r in srv.requests if r.method == "POST"]) == 11


def test_password_appears_in_no_output(redis):
    answers = [json_response({"token": "t"}), response(401, b""), response(200, b"<x>"),
               json_response({"token": 5}), response(200, b"")]
    for answer in answers:
        with backend(answer) as srv:
            res = run(srv, redis)
            for stream in (res.stdout, res.stderr):
                text = stream.decode("utf-8", "replace")
                assert "pa55-S3cret" not in text
                assert "S3cret" not in text
