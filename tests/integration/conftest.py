"""Shared helpers for the black-box tests: the built binary, free loopback ports, and a
real redis-server started for the tests and stopped by its pid."""

import functools
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]


# The one line a fatal stop writes on stderr: the date and time, then its text.
FATAL_LINE = re.compile(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)\n")


def fatal_message(res):
    """The text of the fatal line of a run that ended with status 1 and wrote only that
    line on stderr."""
    assert res.returncode == 1, res.stdout + res.stderr
    m = FATAL_LINE.fullmatch(res.stderr.decode())
    assert m, res.stderr
    return m.group(1)


def tool_path():
    return os.environ.get("MDP_E2E_BIN", str(REPO / "build" / "src" / "driver" / "mdp-e2e"))


@functools.lru_cache(maxsize=None)
def tool_version():
    """The full version of the tool under test, as the first line of `-version` shows it
    (`mdp-e2e 0.2.0+git12.g1a2b3c4`)."""
    out = subprocess.run([tool_path(), "-version"], stdout=subprocess.PIPE, timeout=30,
                         check=True).stdout.decode()
    name, version = out.split("\n")[0].split(" ")
    assert name == "mdp-e2e"
    return version


def wire_version():
    """What goes on the wire (User-Agent, Redis LIB-VER): the release version alone, as bytes."""
    return tool_version().split("+")[0].encode()


def sanitized():
    """True when the binary under test is the sanitizer build (slower; leak checks on)."""
    return os.environ.get("MDP_SANITIZED") == "1"


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def tool_env(extra=None):
    """The environment for a run: no proxy variables or login settings from outside."""
    env = {k: v for k, v in os.environ.items()
           if k.lower() not in ("http_proxy", "https_proxy", "no_proxy", "all_proxy")
           and not k.startswith("MDP_E2E_")}
    env.setdefault("TZ", "UTC")
    if extra:
        env.update(extra)
    return env


def run_tool(args, env=None, timeout=60, cpus=None, cwd=None):
    """Runs the tool; returns CompletedProcess with bytes stdout/stderr. With `cpus` (a set of
    CPU numbers) the tool may run on those CPUs only; with `cwd`, in that folder."""
    cmd = [os.path.abspath(tool_path())] + list(args)
    pin = (lambda: os.sched_setaffinity(0, cpus)) if cpus else None
    return subprocess.run(cmd, env=tool_env(env), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout, stdin=subprocess.DEVNULL,
                          preexec_fn=pin, cwd=cwd)


def one_cpu():
    """One of the CPUs this process may run on: pinned to it, the tool reads the feed
    without a read-ahead thread."""
    return {min(os.sched_getaffinity(0))}


def stop_process(proc, timeout, signum=signal.SIGTERM):
    """Signals a process we started, by its pid, and waits for it; SIGKILL when it has not
    ended within `timeout` seconds."""
    if proc.poll() is not None:
        return
    os.kill(proc.pid, signum)
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait()


class RedisServer:
    def __init__(self, port=None, extra_args=(), unix_socket=None):
        self.port = port or free_port()
        self.dir = tempfile.mkdtemp(prefix="mdp-redis-")
        self.unix_socket = unix_socket
        self.extra_args = list(extra_args)
        self.proc = None

    @property
    def addr(self):
        return f"127.0.0.1:{self.port}"

    def start(self):
        exe = shutil.which("redis-server") or "/usr/bin/redis-server"
        args = [exe, "--port", str(self.port), "--bind", "127.0.0.1", "--save", "",
                "--appendonly", "no", "--dir", self.dir, "--daemonize", "no",
                "--loglevel", "warning"]
        if self.unix_socket:
            args += ["--unixsocket", self.unix_socket, "--unixsocketperm", "700"]
        args += self.extra_args
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                    return self
            except OSError:
                time.sleep(0.05)
        self.stop()
        raise RuntimeError("redis-server did not start")

    def command(self, *args):
        """Sends one command over a raw socket and returns the raw reply bytes."""
        out = b"*%d\r\n" % len(args)
        for a in args:
            a = a if isinstance(a, bytes) else str(a).encode()
            out += b"$%d\r\n%s\r\n" % (len(a), a)
        with socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
            s.sendall(out)
            time.sleep(0.05)
            return s.recv(65536)

    def stop(self):
        if self.proc:
            stop_process(self.proc, timeout=5)
        shutil.rmtree(self.dir, ignore_errors=True)


@pytest.fixture
def redis_server():
    server = RedisServer().start()
    yield server
    server.stop()


@pytest.fixture
def out():
    """A fresh folder for a test's report files, removed afterwards."""
    path = Path(tempfile.mkdtemp(prefix="mdp-reports-"))
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture(scope="module")
def redis():
    """One redis-server for all the tests of a module; a module whose tests each need a
    fresh one defines its own `redis`."""
    server = RedisServer().start()
    yield server
    server.stop()
