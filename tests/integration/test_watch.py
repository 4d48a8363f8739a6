"""Watch mode and its HTTP surface: the tool as a long-running probe against the reference
backend and a real redis-server, scraped by a real Prometheus, hostile clients on its
server, stop requests, and a long series of short runs."""

import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

import pytest

from backend_helpers import PASSWORD, USERNAME, Backend
from conftest import free_port, stop_process, tool_env, tool_path

RUN_LINE = re.compile(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ) (PASS|FAIL|ERROR) (\d+\.\d)s (\d+) ticks "
                      r"p99 (\S+)((?:; .*)?)")


class Probe:
    """The tool in watch mode (or -listen alone) on a free port; its standard output read
    line by line on a thread, so a test can wait for the n-th run."""

    def __init__(self, backend, redis, args, login=True):
        env = tool_env({"MDP_E2E_USERNAME": USERNAME, "MDP_E2E_PASSWORD": PASSWORD}
                       if login else None)
        cmd = [tool_path(), "-backend", backend.url, "-ws", f"ws://127.0.0.1:{backend.port}",
               "-redis", redis.addr, "-listen", "127.0.0.1:0", *args]
        self.proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL)
        self.lines = []
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        line = self.wait_line(lambda l: l.startswith("listening on "), 10)
        self.port = int(line.rsplit(":", 1)[1])

    def _read(self):
        for raw in self.proc.stdout:
            with self.cond:
                self.lines.append(raw.decode().rstrip("\n"))
                self.cond.notify_all()
        with self.cond:
            self.lines.append(None)  # standard output closed
            self.cond.notify_all()

    def wait_line(self, match, timeout):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for line in self.lines:
                    if line is not None and match(line):
                        return line
                left = deadline - time.monotonic()
                assert left > 0 and None not in self.lines, self.lines[-20:]
                self.cond.wait(left)

    def runs(self):
        with self.cond:
            return [m for m in (RUN_LINE.fullmatch(l) for l in self.lines if l) if m]

    def wait_runs(self, n, timeout):
        deadline = time.monotonic() + timeout
        with self.cond:
            while len(self.runs()) < n:
                left = deadline - time.monotonic()
                assert left > 0 and None not in self.lines, self.lines[-20:]
                self.cond.wait(left)
        return self.runs()

    def get(self, path, method="GET", timeout=5):
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", method=method)
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return r.status, dict(r.headers), r.read()
        except urllib.error.HTTPError as e:
            return e.code, dict(e.headers), e.read()

    def stop(self, signum=signal.SIGTERM, timeout=10):
        stop_process(self.proc, timeout, signum)
        self.reader.join(5)
        err = self.proc.stderr.read()
        self.proc.stdout.close()
        self.proc.stderr.close()
        return self.proc.returncode, err


@pytest.fixture
def backend(redis):
    with Backend(redis.addr, ["--rate", "400", "--symbols", "EURUSD,GBPUSD",
                              "--quote-interval", "0", "--clock-offset-ms", "-300"]) as b:
        yield b


def promtool_check(text):
    res = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True,
                         timeout=30)
    assert res.returncode == 0, res.stdout + res.stderr


class Prometheus:
    """A real Prometheus scraping the probe every second, its data in a temporary folder."""

    def __init__(self, target_port):
        self.dir = tempfile.mkdtemp(prefix="mdp-prom-")
        self.port = free_port()
        config = os.path.join(self.dir, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 900ms\n"
                    "scrape_configs:\n  - job_name: mdp-e2e\n    static_configs:\n"
                    f"      - targets: ['127.0.0.1:{target_port}']\n")
        self.proc = subprocess.Popen(
            [shutil.which("prometheus") or "/usr/bin/prometheus", f"--config.file={config}",
             f"--storage.tsdb.path={os.path.join(self.dir, 'data')}",
             f"--web.listen-address=127.0.0.1:{self.port}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)

    def query(self, expr, at=None):
        params = {"query": expr}
        if at is not None:
            params["time"] = f"{at:.3f}"
        url = f"http://127.0.0.1:{self.port}/api/v1/query?" + urllib.parse.urlencode(params)
        with urllib.request.urlopen(url, timeout=5) as r:
            doc = json.load(r)
        assert doc["status"] == "success", doc
        return {json.dumps(s["metric"], sort_keys=True): float(s["value"][1])
                for s in doc["data"]["result"]}

    def value(self, expr, at=None):
        result = self.query(expr, at)
        return next(iter(result.values())) if result else None

    def stop(self):
        stop_process(self.proc, 10)
        shutil.rmtree(self.dir, ignore_errors=True)


def test_prometheus_scrapes_counters_equal_to_the_runs_lines(redis, backend):
    """Every run fails on latency (the pinned 300 ms against a 100 ms limit): after several
    runs the counters Prometheus scraped equal the sums over the runs' lines, the histogram's
    p99 lies in the bucket of the pinned latency, and a scrape passes promtool."""
    probe = Probe(backend, redis, ["-watch", "1500ms", "-duration", "1s", "-max-latency", "100ms"])
    prom = Prometheus(probe.port)
    try:
        probe.wait_runs(1, 30)
        status, headers, body = probe.get("/metrics")
        assert status == 200, body
        assert headers["Content-Type"] == "text/plain; version=0.0.4; charset=utf-8"
        promtool_check(body)
        deadline = time.monotonic() + 90
        while True:
            at = time.time()
            try:
                runs = prom.value("sum(mdp_e2e_runs_total)", at)
            except OSError:  # Prometheus still starting
                runs = None
            if runs is not None and runs >= 4:
                break
            assert time.monotonic() < deadline, "Prometheus saw fewer than 4 runs"
            time.sleep(0.5)
        lines = probe.wait_runs(int(runs), 10)[:int(runs)]

        def by(label, expr):
            return {json.loads(k)[label]: v for k, v in prom.query(expr, at).items()}

        verdicts = by("verdict", "sum by (verdict) (mdp_e2e_runs_total)")
        assert verdicts == {v: float(sum(m.group(2) == v for m in lines))
                            for v in ("PASS", "FAIL", "ERROR")}
        ticks = by("result", "sum by (result) (mdp_e2e_ticks_received_total)")
        assert ticks == {"valid": float(sum(int(m.group(4)) for m in lines)), "invalid": 0.0}
        latency_failures = sum("Tick latency p99" in m.group(6) for m in lines)
        assert latency_failures > 0, [m.group(0) for m in lines]
        failures = by("reason", "sum by (reason) (mdp_e2e_check_failures_total)")
        assert failures["max_latency"] == latency_failures
        assert failures["fatal_stop"] == float(sum(m.group(2) == "ERROR" for m in lines))
        p99 = prom.value("histogram_quantile(0.99, sum by (le) "
                         "(mdp_e2e_tick_latency_seconds_bucket))", at)
        assert 0.25 < p99 <= 0.5, p99
    finally:
        prom.stop()
        probe.stop()


def raw_request(port, head, timeout=10):
    """Sends `head` on a new connection and returns all the server sends back until it
    closes or `timeout` passes."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(head)
        data = b""
        while True:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            data += chunk
            if b"\r\n\r\n" in data and b"Content-Length: " in data:
                length = int(re.search(rb"Content-Length: (\d+)", data).group(1))
                if len(data) >= data.index(b"\r\n\r\n") + 4 + length:
                    break
        return data


def test_http_surface_paths_methods_and_heads(redis, backend):
    probe = Probe(backend, redis, ["-watch", "2s", "-duration", "1s"])
    try:
        # Before the first run ends: alive, not ready, no report, every counter at 0.
        assert probe.get("/healthz")[0] == 200
        assert probe.get("/ready")[0] == 503
        assert probe.get("/report.json")[0] == 503
        status, _, body = probe.get("/metrics")
        assert status == 200 and b'mdp_e2e_runs_total{verdict="ERROR"} 0\n' in body
        assert b"mdp_e2e_probe_success" not in body
        promtool_check(body)

        assert probe.get("/nosuch")[0] == 404
        for method in ("POST", "PUT", "DELETE"):
            status, headers, _ = probe.get("/metrics", method=method)
            assert (status, headers.get("Allow")) == (405, "GET, HEAD"), method
        status, _, body = probe.get("/metrics", method="HEAD")
        assert (status, body) == (200, b"")

        request = b"GET /healthz HTTP/1.1\r\nHost: x\r\n"
        small = raw_request(probe.port, request + b"X-Pad: " + b"a" * 4000 + b"\r\n\r\n")
        assert small.startswith(b"HTTP/1.1 200 "), small[:100]
        large = raw_request(probe.port, request + b"X-Pad: " + b"a" * 17000 + b"\r\n\r\n")
        assert large.startswith(b"HTTP/1.1 431 "), large[:100]
        huge = raw_request(probe.port, request + (b"X-Pad: " + b"a" * 8000 + b"\r\n") * 20 +
                           b"\r\n")
        assert huge == b"" or huge.startswith(b"HTTP/1.1 431 "), huge[:100]

        runs = probe.wait_runs(1, 30)
        assert probe.get("/ready")[0] == 200
        status, headers, body = probe.get("/report.json")
        assert status == 200 and headers["Content-Type"] == "application/json"
        assert json.loads(body)["verdict"] == runs[0].group(2)
        status, headers, body = probe.get("/report")
        assert status == 200 and body.startswith(b"<!DOCTYPE html>")
        status, _, body = probe.get("/")
        assert status == 200 and f"<td>{runs[0].group(2)}</td>".encode() in body
    finally:
        rc, err = probe.stop()
    assert rc == 0 and err == b"", err


def test_a_trickled_head_is_cut_off_and_idle_connections_delay_nothing(redis, backend):
    probe = Probe(backend, redis, ["-watch", "2s", "-duration", "1s"])
    try:
        # A head sent one byte at a time, never ending: the server closes the connection
        # (its head was not complete 2 s after it opened) long before the trickle would end.
        with socket.create_connection(("127.0.0.1", probe.port), timeout=10) as s:
            s.sendall(b"GET /metrics HTTP/1.1\r\n")
            closed = False
            for _ in range(40):
                try:
                    s.sendall(b"X")
                    ready, _, _ = select.select([s], [], [], 0.25)
                    if ready and s.recv(4096) == b"":
                        closed = True
                        break
                except OSError:
                    closed = True
                    break
            assert closed, "the trickling client was never cut off"

        seen = len(probe.wait_runs(1, 30))
        idle = [socket.create_connection(("127.0.0.1", probe.port), timeout=5)
                for _ in range(100)]
        try:
            # The next run ends on schedule, taking its period and no more.
            run = probe.wait_runs(seen + 1, 10)[seen]
            assert float(run.group(3)) < 1.5, run.group(0)
            # /metrics answers within 3 s, retried while the connections crowd it out.
            deadline = time.monotonic() + 3
            while True:
                try:
                    status, _, _ = probe.get("/metrics", timeout=1)
                    if status == 200:
                        break
                except OSError:
                    pass
                assert time.monotonic() < deadline, "/metrics did not answer within 3 s"
                time.sleep(0.1)
        finally:
            for s in idle:
                s.close()
    finally:
        probe.stop()


@pytest.mark.parametrize("when", ["during a run", "between runs"])
def test_sigterm_ends_the_probe_with_status_0(redis, backend, out, when):
    probe = Probe(backend, redis, ["-watch", "4s", "-duration", "2s", "-json", str(out / "r.json"),
                                   "-verbose"])
    if when == "during a run":
        time.sleep(1)  # the first run collects for 2 s
    else:
        probe.wait_runs(1, 30)
        time.sleep(0.3)  # the next run starts 4 s after the first began
    rc, err = probe.stop(timeout=2)  # SIGKILL after 2 s would show as -9
    assert rc == 0 and err == b"", err
    runs = probe.runs()
    doc = json.loads((out / "r.json").read_text())
    assert len(runs) == 1 and doc["verdict"] == runs[0].group(2)
    # With -verbose the run's console report follows its line, and no second banner.
    lines = probe.lines
    after = lines[lines.index(runs[0].group(0)) + 1:]
    assert after[0] == "1. Checking backend health...", after[:3]
    assert "Market Data Pipeline E2E Test" not in after
    if when == "during a run":
        assert runs[0].group(2) == "ERROR" and runs[0].group(6) == "; interrupted by SIGTERM"
        assert [r["text"] for r in doc["reasons"]] == ["interrupted by SIGTERM"]


def test_listen_alone_makes_one_run_and_serves_it_until_a_signal(redis, backend):
    probe = Probe(backend, redis, ["-duration", "1s", "-max-latency", "100ms", "-strict"])
    try:
        probe.wait_line(lambda l: l.startswith("\u2717 TEST FAILED"), 30)
        deadline = time.monotonic() + 10
        while probe.get("/ready")[0] != 200:
            assert time.monotonic() < deadline
            time.sleep(0.1)
        assert b'mdp_e2e_runs_total{verdict="FAIL"} 1\n' in probe.get("/metrics")[2]
        assert probe.proc.poll() is None
    finally:
        rc, _ = probe.stop()
    assert rc == 3  # the run's own status


def test_an_address_that_cannot_be_bound_exits_2_with_one_line():
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        for address, reason in [(f"127.0.0.1:{port}", "bind: address already in use"),
                                ("localhost:80", "not an IP address: localhost"),
                                ("127.0.0.1", "missing port")]:
            res = subprocess.run([tool_path(), "-watch", "1s", "-listen", address],
                                 env=tool_env(), capture_output=True, timeout=30)
            assert res.returncode == 2 and res.stdout == b"", res
            lines = res.stderr.decode().splitlines()
            assert len(lines) == 1 and reason in lines[0], lines


def idle_sample(pid, samples=15):
    """The least descriptors, resident memory (KiB) and threads seen over a few readings,
    so that at least one falls between runs."""
    fds, rss, threads = [], [], []
    for _ in range(samples):
        fds.append(len(os.listdir(f"/proc/{pid}/fd")))
        status = open(f"/proc/{pid}/status").read()
        rss.append(int(re.search(r"VmRSS:\s+(\d+)", status).group(1)))
        threads.append(int(re.search(r"Threads:\s+(\d+)", status).group(1)))
        time.sleep(0.02)
    return min(fds), min(rss), min(threads)


def test_endurance_300_runs_keep_descriptors_memory_and_threads_flat(redis, backend):
    probe = Probe(backend, redis, ["-watch", "100ms", "-duration", "50ms"])
    try:
        probe.wait_runs(50, 120)
        fds50, rss50, threads50 = idle_sample(probe.proc.pid)
        probe.wait_runs(300, 300)
        fds300, rss300, threads300 = idle_sample(probe.proc.pid)
        print(f"after 50 runs: {fds50} fds, {rss50} KiB, {threads50} threads; "
              f"after 300: {fds300} fds, {rss300} KiB, {threads300} threads")
        assert fds300 == fds50
        assert abs(rss300 - rss50) <= 5 * 1024
        assert threads300 == threads50
    finally:
        probe.stop()


class Nowhere:
    """A backend address where nothing listens: every run stops at stage 1."""
    port = free_port()
    url = f"http://127.0.0.1:{port}"


def test_a_fatal_stop_ends_only_its_run(redis):
    probe = Probe(Nowhere(), redis, ["-watch", "200ms", "-duration", "1s"])
    try:
        runs = probe.wait_runs(3, 30)
        assert all(m.group(2) == "ERROR" for m in runs), [m.group(0) for m in runs]
        assert runs[0].group(6) == "; Backend health check failed", runs[0].group(0)
        body = probe.get("/metrics")[2].decode()
        stops = int(re.search(r'\nmdp_e2e_fatal_stops_total\{stage="backend_health"\} (\d+)\n',
                              body).group(1))
        assert stops >= 3
        assert f'mdp_e2e_runs_total{{verdict="ERROR"}} {stops}\n' in body
        assert "\nmdp_e2e_fatal_stage 1\n" in body
    finally:
        rc, err = probe.stop()
    assert rc == 0 and err == b"", err
