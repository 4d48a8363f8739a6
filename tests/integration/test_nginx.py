"""Full runs through a real nginx (Debian's nginx-light) that terminates TLS, speaks HTTP/2
and gzips JSON in front of the reference backend, with a private CA and, in one set-up,
client certificates required."""

import os
import re
import shutil
import socket
import subprocess
import tempfile
import time

import pytest

from backend_helpers import PASSWORD, USERNAME, Backend
from conftest import RedisServer, free_port, run_tool, stop_process
from http_fixtures import make_tls_files

NGINX = shutil.which("nginx") or "/usr/sbin/nginx"
FATAL_LINE = re.compile(rb"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)\n")

CONF = """
daemon off;
worker_processes 1;
{user}
pid {d}/nginx.pid;
error_log {d}/error.log;
events {{ worker_connections 64; }}
http {{
  log_format calls '"$request" $status $gzip_ratio';
  access_log {d}/access.log calls;
  client_body_temp_path {d}/body;
  proxy_temp_path {d}/proxy;
  fastcgi_temp_path {d}/fastcgi;
  uwsgi_temp_path {d}/uwsgi;
  scgi_temp_path {d}/scgi;
  gzip on;
  gzip_types application/json;
  gzip_min_length 1;
  gzip_proxied any;
  map $http_upgrade $connection_upgrade {{ default upgrade; '' close; }}
  server {{
    listen 127.0.0.1:{port} ssl http2;
    ssl_certificate {cert};
    ssl_certificate_key {key};
    {client_auth}
    location /api/ {{
      proxy_pass http://127.0.0.1:{backend};
    }}
    location /ws {{
      proxy_pass http://127.0.0.1:{backend};
      proxy_http_version 1.1;
      proxy_set_header Upgrade $http_upgrade;
      proxy_set_header Connection $connection_upgrade;
      proxy_read_timeout 60s;
    }}
  }}
}}
"""


class Nginx:
    """A private nginx in the foreground on a free loopback port, stopped by its pid."""

    def __init__(self, backend_port, cert, key, client_ca=None):
        self.dir = tempfile.mkdtemp(prefix="mdp-nginx-")
        self.port = free_port()
        client_auth = (f"ssl_client_certificate {client_ca}; ssl_verify_client on;"
                       if client_ca else "")
        user = "user root;" if os.getuid() == 0 else ""
        self.conf = os.path.join(self.dir, "nginx.conf")
        with open(self.conf, "w") as f:
            f.write(CONF.format(d=self.dir, port=self.port, cert=cert, key=key,
                                backend=backend_port, client_auth=client_auth, user=user))
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(
            [NGINX, "-c", self.conf, "-e", os.path.join(self.dir, "error.log")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and self.proc.poll() is None:
                try:
                    with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                        return self
                except OSError:
                    time.sleep(0.05)
            raise RuntimeError("nginx did not start: " + self.error_log())
        except BaseException:
            self.stop()
            raise

    def error_log(self):
        try:
            with open(os.path.join(self.dir, "error.log")) as f:
                return f.read()
        except OSError:
            return ""

    def access_log(self):
        with open(os.path.join(self.dir, "access.log")) as f:
            return f.read().splitlines()

    def stop(self):
        if self.proc:
            stop_process(self.proc, timeout=10)  # the master stops its worker
        shutil.rmtree(self.dir, ignore_errors=True)


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return make_tls_files(tmp_path_factory.mktemp("nginx-tls"))


@pytest.fixture(scope="module")
def stack():
    redis = RedisServer().start()
    backend = Backend(redis.addr, env={"MDP_BACKEND_TOKEN": "fixed-token"}).start()
    yield redis, backend
    backend.stop()
    redis.stop()


def run_through(nginx, redis, extra=(), env=None):
    base = f"127.0.0.1:{nginx.port}"
    return run_tool(["-backend", f"https://{base}", "-ws", f"wss://{base}", "-redis", redis.addr,
                     "-duration", "2s", *extra], env=env, timeout=120)


def assert_passed(res):
    out = res.stdout.decode()
    assert res.returncode == 0, (out, res.stderr)
    assert "   \u2713 WebSocket connected\n" in out
    assert out.endswith("\u2713 TEST PASSED\n"), out


def assert_stage_1_fatal(res):
    assert res.returncode == 1, res.stdout
    assert res.stdout.decode().endswith("1. Checking backend health...\n")
    assert FATAL_LINE.fullmatch(res.stderr).group(1) == b"Backend health check failed"


def test_full_run_through_nginx_passes_over_http2_with_gzip(certs, stack):
    redis, backend = stack
    nginx = Nginx(backend.port, certs["cert"], certs["key"]).start()
    try:
        # The login goes through nginx too (a POST over HTTP/2).
        res = run_through(nginx, redis, ["-cacert", certs["ca"]],
                          env={"MDP_E2E_USERNAME": USERNAME, "MDP_E2E_PASSWORD": PASSWORD})
        assert_passed(res)
        calls = nginx.access_log()
        api = [c for c in calls if "/api/" in c]
        assert [c.split(" ")[0:3] for c in api] == [
            ['"GET', "/api/admin/pipeline-stats", 'HTTP/2.0"'],
            ['"POST', "/api/login", 'HTTP/2.0"'],
            ['"GET', "/api/admin/pipeline-stats", 'HTTP/2.0"']]
        stats = [c for c in api if "pipeline-stats" in c]
        assert all(c.split(" ")[3] == "200" and c.split(" ")[4] != "-" for c in stats), api
        # The feed: the WebSocket upgrade over HTTP/1.1, answered with 101.
        ws = [c for c in calls if c.startswith('"GET /ws?token=')]
        assert len(ws) == 1 and ws[0].split(" ")[2:4] == ['HTTP/1.1"', "101"], calls
    finally:
        nginx.stop()


def test_a_private_ca_only_in_cacert(certs, stack):
    redis, backend = stack
    nginx = Nginx(backend.port, certs["cert"], certs["key"]).start()
    try:
        token = {"MDP_E2E_TOKEN": "fixed-token"}
        assert_passed(run_through(nginx, redis, ["-cacert", certs["ca"]], env=token))
        assert_stage_1_fatal(run_through(nginx, redis, env=token))
    finally:
        nginx.stop()


def test_ssl_verify_client_on_needs_cert_and_key(certs, stack):
    redis, backend = stack
    nginx = Nginx(backend.port, certs["cert"], certs["key"], client_ca=certs["ca"]).start()
    try:
        token = {"MDP_E2E_TOKEN": "fixed-token"}
        assert_passed(run_through(nginx, redis, ["-cacert", certs["ca"], "-cert",
                                                 certs["client_cert"], "-key",
                                                 certs["client_key"]], env=token))
        assert_stage_1_fatal(run_through(nginx, redis, ["-cacert", certs["ca"]], env=token))
    finally:
        nginx.stop()
