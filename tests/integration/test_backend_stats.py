"""Stage 1 against recording HTTP fixtures: the request head on the wire, the decoding of
the statistics body, gzip, redirects, proxies, HTTPS with a test CA, error statuses, and
the connection shared with the login."""

import gzip
import json

import pytest

from conftest import fatal_message, free_port, run_tool, wire_version
from http_fixtures import (AnsweringProxy, Close, RecordingServer, TunnelProxy, gzip_response,
                           json_response, make_ca, response, stats_json, tls_server_context)

STATS_PATH = "/api/admin/pipeline-stats"
FAILED = "Backend health check failed"


def run(backend_url, redis, env=None, extra=()):
    # A closed WebSocket port ends the run quickly after the stages under test.
    args = ["-backend", backend_url, "-redis", redis.addr,
            "-ws", f"ws://127.0.0.1:{free_port()}", "-token", "tok", "-duration", "1s"]
    return run_tool(args + list(extra), env=env, timeout=60)


def ok_line(res):
    lines = res.stdout.decode().split("\n")
    i = lines.index("1. Checking backend health...")
    return lines[i + 1]


def assert_health_failed(res):
    assert res.stdout.decode().endswith("1. Checking backend health...\n")
    assert fatal_message(res) == FAILED


def serve(answer):
    return RecordingServer(lambda req: answer)


def test_get_request_head_is_exact(redis):
    with serve(json_response(stats_json(3, 1.234))) as srv:
        res = run(srv.url, redis)
        assert ok_line(res) == "   \u2713 Backend OK (latency: 1.23ms, clients: 3)"
        assert srv.requests[0].head == (
            b"GET /api/admin/pipeline-stats HTTP/1.1\r\n"
            b"Host: 127.0.0.1:%d\r\n"
            b"User-Agent: mdp-e2e/%b\r\n"
            b"Accept-Encoding: gzip\r\n\r\n" % (srv.port, wire_version()))


@pytest.mark.parametrize("suffix,target", [
    ("/", "//api/admin/pipeline-stats"),
    ("/base", "/base/api/admin/pipeline-stats"),
    ("/a/../b", "/a/../b/api/admin/pipeline-stats"),
])
def test_base_url_is_joined_as_plain_text(redis, suffix, target):
    with serve(json_response(stats_json())) as srv:
        res = run(srv.url + suffix, redis)
        assert res.stdout.decode().count("\u2713 Backend OK") == 1
        assert srv.requests[0].target == target


@pytest.mark.parametrize("body,line", [
    (b"{}", "latency: 0.00ms, clients: 0"),
    (b"null", "latency: 0.00ms, clients: 0"),
    (b'{"data":null}', "latency: 0.00ms, clients: 0"),
    (b'{"Data":{"CLIENTS_CONNECTED":4,"Avg_Latency_Ms":2.5}}', "latency: 2.50ms, clients: 4"),
    (b'{"x":[1,{"y":2}],"data":{"z":{},"avg_latency_ms":3,"clients_connected":-2}}',
     "latency: 3.00ms, clients: -2"),
    (b' \n{"data":{"clients_connected":7}} trailing <html> not examined',
     "latency: 0.00ms, clients: 7"),
    (b'{"data":{"avg_latency_ms":0.125,"clients_connected":1}}{"data":5}',
     "latency: 0.12ms, clients: 1"),
])
def test_bodies_that_decode(redis, body, line):
    with serve(response(200, body)) as srv:
        res = run(srv.url, redis)
        assert ok_line(res) == "   \u2713 Backend OK (" + line + ")"


@pytest.mark.parametrize("body", [
    b"",
    b"   \n",
    b'{"data":{"clients_connected":1',
    b'{"data":{"clients_connected":1.5}}',
    b'{"data":{"clients_connected":1e3}}',
    b'{"data":{"clients_connected":"3"}}',
    b'{"data":{"ticks_received":9223372036854775808}}',
    b'{"data":{"avg_latency_ms":1e400}}',
    b"[1,2]",
    b'"stats"',
    b"42",
    b"true",
    b"<html>oops</html>",
])
def test_bodies_that_fail(redis, body):
    with serve(response(200, body)) as srv:
        assert_health_failed(run(srv.url, redis))


@pytest.mark.parametrize("status", [404, 500])
def test_error_status_fails_even_with_a_json_body(redis, status):
    body = json.dumps({"data": {"clients_connected": 2}}).encode()
    with serve(response(status, body)) as srv:
        res = run(srv.url, redis)
        assert_health_failed(res)
        assert "Backend OK" not in res.stdout.decode()


def test_gzip_body_is_inflated(redis):
    with serve(gzip_response(json.dumps(stats_json(5, 2.5)))) as srv:
        res = run(srv.url, redis)
        assert ok_line(res) == "   \u2713 Backend OK (latency: 2.50ms, clients: 5)"


def test_gzip_of_several_members_is_read_whole(redis):
    text = json.dumps(stats_json(6, 1.0)).encode()
    body = gzip.compress(text[:10]) + gzip.compress(text[10:])
    with serve(response(200, body, headers=[("Content-Encoding", "gzip")])) as srv:
        assert ok_line(run(srv.url, redis)).endswith("clients: 6)")


def test_broken_gzip_fails(redis):
    body = b"\x1f\x8b\x08\x00garbage-that-is-not-deflate"
    with serve(response(200, body, headers=[("Content-Encoding", "gzip")])) as srv:
        assert_health_failed(run(srv.url, redis))


def test_redirect_is_followed_with_referer(redis):
    def handler(req):
        if req.target == STATS_PATH:
            return response(302, headers=[("Location", "/moved?x=1")])
        return json_response(stats_json(8))
    with RecordingServer(handler) as srv:
        res = run(srv.url.replace("://", "://user:pw@"), redis)
        assert ok_line(res).endswith("clients: 8)")
        assert [r.target for r in srv.requests] == [STATS_PATH, "/moved?x=1"]
        # The user part of the URL goes as basic credentials, and never into the Referer.
        assert srv.requests[0].head == (
            b"GET /api/admin/pipeline-stats HTTP/1.1\r\n"
            b"Host: 127.0.0.1:%d\r\n"
            b"User-Agent: mdp-e2e/%b\r\n"
            b"Authorization: Basic dXNlcjpwdw==\r\n"
            b"Accept-Encoding: gzip\r\n\r\n" % (srv.port, wire_version()))
        assert srv.requests[1].head == (
            b"GET /moved?x=1 HTTP/1.1\r\n"
            b"Host: 127.0.0.1:%d\r\n"
            b"User-Agent: mdp-e2e/%b\r\n"
            b"Referer: http://127.0.0.1:%d/api/admin/pipeline-stats\r\n"
            b"Accept-Encoding: gzip\r\n\r\n" % (srv.port, wire_version(), srv.port))


@pytest.mark.parametrize("status", [302, 307])
def test_redirect_to_another_origin_gets_no_user_part(redis, status):
    """The statistics GET follows a redirect to another origin, and the backend URL's user
    part goes there neither as credentials nor in the Referer."""
    with RecordingServer(lambda req: json_response(stats_json(9))) as other:
        target = f"http://127.0.0.1:{other.port}/elsewhere"
        with serve(response(status, headers=[("Location", target)])) as srv:
            res = run(srv.url.replace("://", "://user:pw@"), redis)
            assert ok_line(res).endswith("clients: 9)")
            assert b"Authorization: Basic" in srv.requests[0].head
        assert len(other.requests) == 1
        assert other.requests[0].head == (
            b"GET /elsewhere HTTP/1.1\r\n"
            b"Host: 127.0.0.1:%d\r\n"
            b"User-Agent: mdp-e2e/%b\r\n"
            b"Referer: http://127.0.0.1:%d/api/admin/pipeline-stats\r\n"
            b"Accept-Encoding: gzip\r\n\r\n" % (other.port, wire_version(), srv.port))


def redirect_chain(length):
    """A server that redirects `length` times (/r/1, /r/2, ...) and then answers."""
    def handler(req):
        n = 0 if req.target == STATS_PATH else int(req.target.rsplit("/", 1)[1])
        if n < length:
            return response(307, headers=[("Location", "/r/%d" % (n + 1))])
        return json_response(stats_json(length))
    return RecordingServer(handler)


def test_ten_redirects_are_followed(redis):
    with redirect_chain(10) as srv:
        assert ok_line(run(srv.url, redis)).endswith("clients: 10)")
        assert len(srv.requests) == 11


def test_eleventh_redirect_fails(redis):
    with redirect_chain(11) as srv:
        assert_health_failed(run(srv.url, redis))
        assert len(srv.requests) == 11


def test_redirect_without_location_is_final(redis):
    with serve(response(302, json.dumps(stats_json(4)))) as srv:
        assert_health_failed(run(srv.url, redis))
        assert len(srv.requests) == 1


def test_redirect_to_another_scheme_is_refused(redis):
    with serve(response(302, headers=[("Location", "ftp://127.0.0.1/x")])) as srv:
        assert_health_failed(run(srv.url, redis))


def test_proxy_is_used_for_other_hosts(redis):
    with AnsweringProxy(json_response(stats_json(77))) as proxy:
        env = {"HTTP_PROXY": f"127.0.0.1:{proxy.port}"}
        res = run("http://backend.test:8080", redis, env=env)
        assert ok_line(res).endswith("clients: 77)")
        req = proxy.requests[0]
        assert req.request_line == "GET http://backend.test:8080/api/admin/pipeline-stats HTTP/1.1"
        assert req.header_names == ["Host", "User-Agent", "Accept-Encoding"]
        assert req.headers["host"] == "backend.test:8080"


def test_international_host_name_goes_in_its_ascii_form(redis):
    with AnsweringProxy(json_response(stats_json(79))) as proxy:
        env = {"HTTP_PROXY": f"http://127.0.0.1:{proxy.port}"}
        assert ok_line(run("http://B\u00fccher.test:8080", redis, env=env)).endswith("clients: 79)")
        req = proxy.requests[0]
        assert req.request_line == \
            "GET http://xn--bcher-kva.test:8080/api/admin/pipeline-stats HTTP/1.1"
        assert req.headers["host"] == "xn--bcher-kva.test:8080"


def test_lower_case_proxy_variable_is_used(redis):
    with AnsweringProxy(json_response(stats_json(78))) as proxy:
        env = {"http_proxy": f"http://127.0.0.1:{proxy.port}"}
        assert ok_line(run("http://backend.test", redis, env=env)).endswith("clients: 78)")
        assert proxy.requests[0].headers["host"] == "backend.test"


@pytest.mark.parametrize("host_form", ["127.0.0.1", "localhost"])
def test_loopback_backend_bypasses_the_proxy(redis, host_form):
    with AnsweringProxy(json_response(stats_json(77))) as proxy, \
            serve(json_response(stats_json(1))) as srv:
        env = {"HTTP_PROXY": f"http://127.0.0.1:{proxy.port}", "NO_PROXY": ""}
        res = run(f"http://{host_form}:{srv.port}", redis, env=env)
        assert ok_line(res).endswith("clients: 1)")
        assert proxy.requests == []
        assert len(srv.requests) == 1


@pytest.mark.parametrize("no_proxy", ["backend.test", ".test", "*", "other.example, backend.test:8080"])
def test_no_proxy_sends_the_request_direct(redis, no_proxy):
    # Direct, the made-up host cannot be found: the probe fails without the proxy seeing it.
    with AnsweringProxy(json_response(stats_json(77))) as proxy:
        env = {"HTTP_PROXY": f"http://127.0.0.1:{proxy.port}", "NO_PROXY": no_proxy}
        assert_health_failed(run("http://backend.test:8080", redis, env=env))
        assert proxy.requests == []


def test_https_proxy_variable_is_not_used_for_http(redis):
    with AnsweringProxy(json_response(stats_json(77))) as proxy:
        env = {"HTTPS_PROXY": f"http://127.0.0.1:{proxy.port}"}
        assert_health_failed(run("http://backend.test:8080", redis, env=env))
        assert proxy.requests == []


@pytest.fixture(scope="module")
def test_ca(tmp_path_factory):
    return make_ca(tmp_path_factory.mktemp("ca"))


def test_https_with_trusted_test_ca(redis, test_ca):
    ca, cert, key = test_ca
    with RecordingServer(lambda req: json_response(stats_json(9)),
                         tls_context=tls_server_context(cert, key)) as srv:
        res = run(srv.url, redis, env={"SSL_CERT_FILE": ca})
        assert ok_line(res).endswith("clients: 9)")
        assert srv.requests[0].head.startswith(b"GET /api/admin/pipeline-stats HTTP/1.1\r\n")


def test_https_with_untrusted_certificate_fails(redis, test_ca):
    _, cert, key = test_ca
    with RecordingServer(lambda req: json_response(stats_json(9)),
                         tls_context=tls_server_context(cert, key)) as srv:
        assert_health_failed(run(srv.url, redis))
        assert srv.requests == []


UNKNOWN_AUTHORITY = "tls: failed to verify certificate: x509: certificate signed by unknown authority"


# An https backend is checked against the process's one root store, built before stage 1
# and shared with WSS and Redis TLS, exactly as against libcurl's own roots before: the
# same refusals in the same words, the -cacert CA trusted, and a root file that does not
# load failing in libcurl's words.
@pytest.mark.parametrize("names,cacert,env,cause", [
    (("127.0.0.1",), False, {}, UNKNOWN_AUTHORITY),
    (("other.example",), True, {},
     "tls: failed to verify certificate: x509: certificate is not valid for 127.0.0.1"),
    (("127.0.0.1",), True, {}, None),
    (("127.0.0.1",), True, {"SSL_CERT_FILE": "/nonexistent/ca.pem"},
     "error setting certificate file: /nonexistent/ca.pem"),
], ids=["untrusted", "wrong name", "cacert", "root file missing"])
def test_https_certificate_checks(redis, tmp_path, names, cacert, env, cause):
    ca, cert, key = make_ca(tmp_path, names=names)
    report = tmp_path / "report.json"
    extra = ["-json", str(report)] + (["-cacert", ca] if cacert else [])
    with RecordingServer(lambda req: json_response(stats_json(7)),
                         tls_context=tls_server_context(cert, key)) as srv:
        res = run(srv.url, redis, env=env, extra=extra)
        stage = json.loads(report.read_text())["stages"][0]
        if cause is None:
            assert ok_line(res).endswith("clients: 7)"), res.stderr
            assert stage["ok"]
        else:
            assert_health_failed(res)
            assert stage["cause"] == f'Get "{srv.url}{STATS_PATH}": {cause}'
            assert srv.requests == []


def test_https_goes_through_a_tunnel_of_the_https_proxy(redis, test_ca):
    ca, cert, key = test_ca
    with RecordingServer(lambda req: json_response(stats_json(12)),
                         tls_context=tls_server_context(cert, key)) as srv, \
            TunnelProxy() as proxy:
        env = {"SSL_CERT_FILE": ca, "https_proxy": f"http://127.0.0.1:{proxy.port}",
               "HTTP_PROXY": "http://127.0.0.1:1"}
        res = run(f"https://backend.test:{srv.port}", redis, env=env)
        assert ok_line(res).endswith("clients: 12)"), res.stderr
        connect = proxy.requests[0]
        assert connect.request_line == f"CONNECT backend.test:{srv.port} HTTP/1.1"
        assert connect.header_names == ["Host", "User-Agent"]
        assert srv.requests[0].headers["host"] == f"backend.test:{srv.port}"


def test_backend_not_listening(redis):
    res = run(f"http://127.0.0.1:{free_port()}", redis)
    assert_health_failed(res)
    assert "2. Checking Redis" not in res.stdout.decode()


def test_connection_dropped_without_answer_fails(redis):
    with serve(Close()) as srv:
        assert_health_failed(run(srv.url, redis))


def test_probe_and_login_share_one_connection(redis):
    def handler(req):
        if req.target == "/api/login":
            return json_response({"token": "t"})
        return json_response(stats_json(2))
    with RecordingServer(handler) as srv:
        args = ["-backend", srv.url, "-redis", redis.addr,
                "-ws", f"ws://127.0.0.1:{free_port()}", "-duration", "1s"]
        res = run_tool(args, env={"MDP_E2E_USERNAME": "u", "MDP_E2E_PASSWORD": "p"})
        assert "   \u2713 Token obtained" in res.stdout.decode().split("\n")
        assert [r.target for r in srv.requests] == [STATS_PATH, "/api/login"]
        assert srv.connections == 1
