"""SIGINT, SIGTERM and SIGHUP stop a run in whatever it waits for, and the run still leaves
its reports: verdict ERROR with the reason "interrupted by SIG…", one dated line on standard
error, exit status 128 + the signal's number. A signal after the verdict lets the reports
finish. A standard output whose reader has gone (`| head -1`) costs the run nothing."""

import json
import os
import re
import signal
import subprocess
import threading
import time
import xml.dom.minidom
from pathlib import Path

import jsonschema
import pytest

from conftest import RedisServer, free_port, one_cpu, stop_process, tool_env, tool_path
from fault_fixtures import STATS_RESPONSE, FaultBackend, endless_ticks
from resp_fixture import SILENT, FakeRedis, redis70
from ws_fixture import tick
from ws_wire import frame

FATAL = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)\n$")
# How long a signalled run may take to end: the promise is about a second; this bound only
# tells "it ended" from "it ran on to its period or its limits".
ENDS_WITHIN = 10.0
SCHEMA = json.loads((Path(__file__).resolve().parents[2] / "docs" / "report.schema.json")
                    .read_text())
VERDICTS = ("\u2713 TEST PASSED", "\u2717 TEST FAILED")


@pytest.fixture
def redis():
    server = RedisServer().start()
    yield server
    server.stop()


class Run:
    """The tool started by its pid, its standard output read line by line."""

    def __init__(self, args, cpus=None):
        pin = (lambda: os.sched_setaffinity(0, cpus)) if cpus else None
        login = {"MDP_E2E_USERNAME": "ci", "MDP_E2E_PASSWORD": "pw"}  # for a run that logs in
        self.proc = subprocess.Popen([tool_path()] + list(args), env=tool_env(login),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL, preexec_fn=pin)
        self.lines = []
        self._seen = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            with self._seen:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self._seen.notify_all()
        with self._seen:
            self._seen.notify_all()

    def wait_for_line(self, text, timeout=30):
        """Waits for a line equal to `text`, or to one of the texts of a tuple."""
        texts = text if isinstance(text, tuple) else (text,)
        end = time.monotonic() + timeout
        with self._seen:
            while not any(t in self.lines for t in texts):
                left = end - time.monotonic()
                if left <= 0 or self.proc.poll() is not None and not self._reader.is_alive():
                    raise AssertionError(f"no line {text!r}: {self.lines[-10:]}")
                self._seen.wait(min(left, 0.2))

    def signal_and_wait(self, signum):
        """Sends `signum` and waits up to ENDS_WITHIN for the end; returns the exit status."""
        os.kill(self.proc.pid, signum)
        try:
            self.proc.wait(timeout=ENDS_WITHIN)
        except subprocess.TimeoutExpired:
            stop_process(self.proc, 1, signal.SIGKILL)
            raise AssertionError(f"still running {ENDS_WITHIN} s after the signal")
        return self.finish()

    def finish(self):
        self.proc.wait()
        self._reader.join(10)
        self.stderr = self.proc.stderr.read().decode("utf-8", "replace")
        self.proc.stdout.close()
        self.proc.stderr.close()
        return self.proc.returncode

    def stop(self):
        stop_process(self.proc, 5, signal.SIGKILL)


def base_args(backend, redis_addr, tmp_path, duration="30s", token=True):
    args = ["-backend", backend.url, "-redis", redis_addr, "-ws", backend.ws_url,
            "-duration", duration, "-json", str(tmp_path / "r.json"),
            "-junit", str(tmp_path / "j.xml")]
    return args + (["-token", "tok"] if token else [])


def leftovers(tmp_path):
    return [p.name for p in tmp_path.iterdir() if p.name.startswith(".mdp-e2e-")]


def assert_interrupted(run, status, tmp_path, signame, failed_stage):
    """The interrupted end: the exit status, the one dated line, both reports with ERROR
    and the signal as the reason, the stage that was running failed and later ones not run."""
    assert status == 128 + getattr(signal, signame), (status, run.stderr, run.lines[-5:])
    match = FATAL.match(run.stderr)
    assert match and match.group(1) == f"interrupted by {signame}", run.stderr
    report = json.loads((tmp_path / "r.json").read_text())
    jsonschema.validate(report, SCHEMA)
    assert report["verdict"] == "ERROR"
    assert [r["text"] for r in report["reasons"]] == [f"interrupted by {signame}"]
    assert report["exit_status"] == status
    stages = {s["name"]: s for s in report["stages"]}
    assert stages[failed_stage]["error"] == f"interrupted by {signame}"
    names = [s["name"] for s in report["stages"]]
    later = report["stages"][names.index(failed_stage) + 1:]
    assert all(s["skipped"] for s in later), later
    junit = xml.dom.minidom.parse(str(tmp_path / "j.xml"))
    assert f"interrupted by {signame}" in junit.toxml()
    assert leftovers(tmp_path) == []


def stalled_stats(conn):
    """A statistics request that is never answered (until the fixture closes)."""
    try:
        conn.settimeout(60)
        conn.recv(1)
    except OSError:
        pass


def stalled_login(conn):
    stalled_stats(conn)


# Each wait that can last, and the line after which the tool is in it.
WAITS = [
    ("backend statistics", "1. Checking backend health...", "backend_health", signal.SIGHUP),
    ("Redis dial retries", "2. Checking Redis...", "redis", signal.SIGTERM),
    ("login", "3. Authentication...", "authentication", signal.SIGINT),
    ("stage 6 queries", "6. Verifying Redis storage...", "storage", signal.SIGTERM),
]


def llen_unanswered(conn, args):
    return SILENT if args[0].lower() == b"llen" else redis70()(conn, args)


@pytest.mark.parametrize("name,line,stage,signum", WAITS, ids=[w[0] for w in WAITS])
def test_a_signal_cuts_a_wait_short_and_leaves_the_reports(redis, tmp_path, name, line, stage,
                                                           signum):
    backend = FaultBackend(
        stats=[stalled_stats] if stage == "backend_health" else [STATS_RESPONSE],
        login=stalled_login, script=[b"".join(frame(tick()) for _ in range(10))])
    fake = FakeRedis(llen_unanswered) if stage == "storage" else None
    redis_addr = (f"127.0.0.1:{free_port()}" if stage == "redis" else
                  fake.addr if fake else redis.addr)
    run = Run(base_args(backend, redis_addr, tmp_path, duration="1s",
                        token=stage != "authentication"))
    try:
        run.wait_for_line(line)
        time.sleep(0.3)  # well into the wait
        status = run.signal_and_wait(signum)
    finally:
        run.stop()
        backend.close()
        if fake:
            fake.close()
    assert_interrupted(run, status, tmp_path, signal.Signals(signum).name, stage)
    assert not any(line in run.lines for line in VERDICTS)


@pytest.mark.parametrize("cpus", [None, "one"], ids=["all cpus", "one cpu"])
def test_sigterm_during_the_collection_ends_it_at_once(redis, tmp_path, cpus):
    backend = FaultBackend(script=[endless_ticks])
    run = Run(base_args(backend, redis.addr, tmp_path), cpus=one_cpu() if cpus else None)
    try:
        run.wait_for_line("   Received 500 ticks, 500 valid")
        status = run.signal_and_wait(signal.SIGTERM)
    finally:
        run.stop()
        backend.close()
    assert_interrupted(run, status, tmp_path, "SIGTERM", "collection")
    report = json.loads((tmp_path / "r.json").read_text())
    assert report["counters"]["received"] >= 500  # what was collected is kept
    assert "6. Verifying Redis storage..." not in run.lines


def many_symbols_feed(n):
    template = json.loads(tick())
    return b"".join(frame(json.dumps(dict(template, symbol=f"S{i:06d}"))) for i in range(n))


@pytest.mark.parametrize("signals", [1, 2], ids=["one signal", "two signals"])
def test_sigterm_while_a_large_report_is_written(redis, tmp_path, signals):
    """100,000 symbols make the files large. One SIGTERM after the verdict: the files are
    finished with that verdict, then the status is 143. A second one while a file is being
    written ends the process at once, and its temporary file goes with it."""
    backend = FaultBackend(script=[many_symbols_feed(100_000)])
    args = base_args(backend, redis.addr, tmp_path, duration="3s")
    args += ["-html", str(tmp_path / "r.html"), "-metrics", str(tmp_path / "r.prom")]
    run = Run(args)
    seen_temporary = False
    try:
        run.wait_for_line(VERDICTS, timeout=120)
        os.kill(run.proc.pid, signal.SIGTERM)
        if signals == 2:
            end = time.monotonic() + 60
            while not seen_temporary and run.proc.poll() is None and time.monotonic() < end:
                seen_temporary = bool(leftovers(tmp_path))
                time.sleep(0.001)
            os.kill(run.proc.pid, signal.SIGTERM)
        run.proc.wait(timeout=120)
        status = run.finish()
    finally:
        run.stop()
        backend.close()
    assert status == 143, (status, run.stderr[-500:])
    assert leftovers(tmp_path) == []
    if signals == 1:
        report = json.loads((tmp_path / "r.json").read_text())
        jsonschema.validate(report, SCHEMA)
        assert report["verdict"] in ("PASS", "FAIL")
        # 143 when the signal came before the writing began, else the verdict's own 0.
        assert report["exit_status"] in (0, 143)
        assert len(report["symbols"]) == 100_000
        xml.dom.minidom.parse(str(tmp_path / "j.xml"))
        assert (tmp_path / "r.html").stat().st_size > 0
        assert (tmp_path / "r.prom").stat().st_size > 0
    else:
        assert seen_temporary, "the second signal came before any file was being written"
        assert run.stderr == ""  # ended at once: no line


def test_a_closed_standard_output_does_not_end_the_run(redis, tmp_path):
    """`mdp-e2e … -json r.json | head -1`: the reader goes after the first line; the run
    goes on, writes its report and exits with its own status, not by SIGPIPE."""
    backend = FaultBackend(script=[b"".join(frame(tick()) for _ in range(2000))])
    args = base_args(backend, redis.addr, tmp_path, duration="2s") + ["-strict"]
    proc = subprocess.Popen([tool_path()] + args, env=tool_env(), stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    try:
        first = proc.stdout.readline()
        proc.stdout.close()  # what head does after its line
        status = proc.wait(timeout=60)
    finally:
        stop_process(proc, 5, signal.SIGKILL)
        backend.close()
    assert first.startswith(b"=====")
    report = json.loads((tmp_path / "r.json").read_text())
    assert report["verdict"] in ("PASS", "FAIL")
    assert status == report["exit_status"] == (0 if report["verdict"] == "PASS" else 3)
