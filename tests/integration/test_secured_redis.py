"""Stage 2 and stage 6 against a real redis-server that wants a password, an ACL user or TLS
(with and without client certificates), run to the verdict; no output of any run holds the
password."""

import json
import re
import socket
import time

import pytest

from backend_fixture import ScriptedBackend
from conftest import RedisServer, free_port, run_tool
from http_fixtures import make_tls_files

PASSWORD = "Pw-s3cret-4-redis"
WRONGPASS = "WRONGPASS invalid username-password pair or user is disabled."
FATAL_LINE = re.compile(rb"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)\n")
DIAL_LINE = re.compile(rb"redis: \d{4}/\d\d/\d\d \d\d:\d\d:\d\d dialer\.cpp:\d+: redis: connection "
                       rb"pool: failed to dial after \d attempts: (.*)")


def tick(symbol="EURUSD"):
    return json.dumps({"type": "market_tick", "symbol": symbol, "bid": 1.1, "ask": 1.1001,
                       "spread": 0.9, "timestamp": int(time.time() * 1000), "lp": "LP1"})


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return make_tls_files(tmp_path_factory.mktemp("redis-tls"))


def run_against(redis_value, env=None, extra=()):
    """A run to the verdict against a scripted feed of 150 valid ticks; checks that no
    output holds the password and returns the result."""
    backend = ScriptedBackend(messages=[tick() for _ in range(150)])
    try:
        res = run_tool(["-backend", backend.url, "-ws", backend.ws_url, "-token", "tok",
                        "-redis", redis_value, "-duration", "1s", *extra], env=env, timeout=120)
    finally:
        backend.close()
    assert PASSWORD.encode() not in res.stdout + res.stderr
    return res


def assert_passed(res, eurusd=0):
    out = res.stdout.decode()
    assert res.returncode == 0, (out, res.stderr)
    assert f"   \u2713 Redis OK (EURUSD ticks: {eurusd})\n" in out
    assert out.endswith("\u2713 TEST PASSED\n")


def fatal(res):
    assert res.returncode == 1, res.stdout
    assert res.stdout.decode().endswith("\n2. Checking Redis...\n")
    *diagnostics, last = res.stderr.split(b"\n")[:-1]
    m = FATAL_LINE.fullmatch(last + b"\n")
    assert m, res.stderr
    return m.group(1).decode(), [DIAL_LINE.fullmatch(d).group(1).decode() for d in diagnostics]


@pytest.fixture(scope="module")
def requirepass():
    server = RedisServer(extra_args=["--requirepass", PASSWORD]).start()
    yield server
    server.stop()


@pytest.mark.parametrize("how", ["variable", "url"])
def test_requirepass_with_the_right_password_passes(requirepass, how):
    if how == "variable":
        res = run_against(requirepass.addr, env={"MDP_E2E_REDIS_PASSWORD": PASSWORD})
        assert f"Redis: {requirepass.addr}\n" in res.stdout.decode()
    else:
        res = run_against(f"redis://:{PASSWORD}@{requirepass.addr}")
        assert f"Redis: redis://:***@{requirepass.addr}\n" in res.stdout.decode()
    assert_passed(res)


def test_requirepass_with_a_wrong_password_stops_with_the_servers_text(requirepass):
    # The variable wins over the URL's right password.
    for env, value in [({"MDP_E2E_REDIS_PASSWORD": "wrong"}, f"redis://:{PASSWORD}@{requirepass.addr}"),
                       (None, f"redis://default:wrong@{requirepass.addr}")]:
        message, diagnostics = fatal(run_against(value, env=env))
        assert message == "Redis connection failed: " + WRONGPASS
        assert diagnostics == []


def test_requirepass_without_a_password_stops_with_todays_text(requirepass):
    message, _ = fatal(run_against(requirepass.addr))
    assert message == "Redis connection failed: NOAUTH Authentication required."


def test_acl_user_allowed_only_the_tools_commands_passes_and_selects_its_database():
    server = RedisServer(extra_args=[
        "--user", "ci", "on", ">" + PASSWORD, "~market_data:*", "resetchannels", "-@all",
        "+hello", "+auth", "+ping", "+llen", "+select"]).start()
    try:
        # Three ticks stored in database 1 only (by the open default user): stage 2 shows
        # them after SELECT 1.
        raw = b"*2\r\n$6\r\nSELECT\r\n$1\r\n1\r\n" + b"".join(
            b"*3\r\n$5\r\nRPUSH\r\n$18\r\nmarket_data:EURUSD\r\n$1\r\nx\r\n" for _ in range(3))
        with socket.create_connection(("127.0.0.1", server.port), timeout=5) as s:
            s.sendall(raw)
            reply = b""
            while reply.count(b"\r\n") < 4:
                reply += s.recv(4096)
        assert reply == b"+OK\r\n:1\r\n:2\r\n:3\r\n"
        res = run_against(f"redis://ci@{server.addr}/1", env={"MDP_E2E_REDIS_PASSWORD": PASSWORD})
        assert_passed(res, eurusd=3)
        assert "   EURUSD: 3 ticks" in res.stdout.decode()
        res = run_against(server.addr, env={"MDP_E2E_REDIS_USERNAME": "ci",
                                            "MDP_E2E_REDIS_PASSWORD": PASSWORD})
        assert_passed(res, eurusd=0)
    finally:
        server.stop()


def tls_redis(certs, auth_clients):
    port = free_port()
    return RedisServer(port=port, extra_args=[
        "--port", "0", "--tls-port", str(port), "--tls-cert-file", certs["cert"],
        "--tls-key-file", certs["key"], "--tls-ca-cert-file", certs["ca"],
        "--tls-auth-clients", auth_clients, "--requirepass", PASSWORD]).start()


def test_tls_only_passes_with_cacert_and_fails_in_tls_words_without(certs):
    server = tls_redis(certs, "no")
    try:
        url = f"rediss://:{PASSWORD}@127.0.0.1:{server.port}"
        assert_passed(run_against(url, extra=["-cacert", certs["ca"]]))
        message, diagnostics = fatal(run_against(url))
        cause = "tls: failed to verify certificate: x509: certificate signed by unknown authority"
        assert message == "Redis connection failed: " + cause
        assert diagnostics == [cause]  # a certificate failure is not retried
    finally:
        server.stop()


def test_tls_with_client_auth_passes_with_a_client_certificate_only(certs):
    server = tls_redis(certs, "yes")
    try:
        url = f"rediss://:{PASSWORD}@localhost:{server.port}/0"
        assert_passed(run_against(url, extra=["-cacert", certs["ca"], "-cert",
                                              certs["client_cert"], "-key", certs["client_key"]]))
        message, _ = fatal(run_against(url, extra=["-cacert", certs["ca"]]))
        # Over TLS 1.3 the client's handshake ends before the server has checked it: the
        # server's alert is read with the reply to HELLO, unless the server has hung up
        # before HELLO went out.
        assert message in ("Redis connection failed: tls: tlsv13 alert certificate required",
                           "Redis connection failed: write: connection reset by peer",
                           "Redis connection failed: write: broken pipe"), message
    finally:
        server.stop()
