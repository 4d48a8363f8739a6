"""The demo command, and so the whole tool against the reference backend and a real
redis-server: a clean run passes, a feed with half its ticks broken fails, and the demo stops
everything it started, also when it is interrupted. The demo uses the binary under test
(MDP_E2E_BIN) instead of building one."""

import os
import re
import signal
import subprocess
import threading
import time

import pytest

from conftest import REPO, sanitized, tool_env, tool_path

DEMO = REPO / "scripts" / "demo"
STARTED = re.compile(r"demo: redis-server on 127\.0\.0\.1:\d+ \(pid (\d+)\), "
                     r"reference backend on 127\.0\.0\.1:\d+ \(pid (\d+)\)")


def demo_env():
    return tool_env({"MDP_E2E_BIN": tool_path()})


def run_demo(args, timeout=90):
    """Runs the demo in a process group of its own; afterwards no process of that group,
    the tool included, may be left."""
    proc = subprocess.Popen([str(DEMO), *args], env=demo_env(), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        stdout, stderr = proc.communicate(timeout=timeout)
        assert_group_gone(proc.pid)
    finally:
        kill_group(proc)
    return subprocess.CompletedProcess(proc.args, proc.returncode, stdout, stderr)


def started_pids(stderr_text):
    match = STARTED.search(stderr_text)
    assert match, stderr_text
    return [int(match.group(1)), int(match.group(2))]


def gone(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    return False


def kill_group(proc):
    """Whatever a failed test left of the demo's process group goes."""
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()


def assert_group_gone(pgid):
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        try:
            os.killpg(pgid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.05)
    raise AssertionError(f"processes of the demo's group {pgid} are still running")


def assert_all_gone(pids):
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and not all(gone(p) for p in pids):
        time.sleep(0.05)
    assert all(gone(p) for p in pids), pids


def report_lines(stdout):
    return stdout.decode().splitlines()


def counter(lines, label):
    value = [line for line in lines if line.startswith(label)]
    assert len(value) == 1, lines
    return int(value[0][len(label):].split()[0])


def test_demo_run_passes_and_stops_what_it_started():
    result = run_demo(["--", "-duration", "3s"])
    lines = report_lines(result.stdout)
    stderr = result.stderr.decode()
    assert result.returncode == 0, (lines, stderr)
    assert lines[-1] == "✓ TEST PASSED", lines
    for heading in ("1. Checking backend health...", "2. Checking Redis...",
                    "3. Authentication...", "4. Connecting WebSocket...",
                    "5. Receiving market data...", "6. Verifying Redis storage..."):
        assert heading in lines
    assert "   ✓ Token obtained" in lines
    assert "   Collecting for 3s..." in lines
    received = counter(lines, "Total ticks received: ")
    assert received > 300
    assert counter(lines, "Valid ticks: ") == received
    assert counter(lines, "Invalid ticks: ") == 0
    assert counter(lines, "Unique symbols: ") == 8
    stored = [line for line in lines if line.endswith(" ticks stored")]
    assert len(stored) == 8 and all(int(line.split()[1]) > 0 for line in stored)
    assert_all_gone(started_pids(stderr))


def test_demo_with_half_the_ticks_broken_fails_on_invalid_ticks():
    result = run_demo(["--invalid-ratio", "0.5", "--", "-duration", "3s"])
    lines = report_lines(result.stdout)
    assert result.returncode == 0, (lines, result.stderr.decode())
    verdict = lines.index("✗ TEST FAILED")
    assert lines[verdict + 1:] == ["  Reason: Too many invalid ticks"]
    invalid = counter(lines, "Invalid ticks: ")
    assert invalid == sum(line.startswith("   Invalid tick: {market_tick ") for line in lines)
    assert 0.3 < invalid / counter(lines, "Total ticks received: ") < 0.7
    assert_all_gone(started_pids(result.stderr.decode()))


def test_demo_passes_the_tool_exit_status_on():
    result = run_demo(["--", "-duration", "nonsense"])
    assert result.returncode == 2
    assert_all_gone(started_pids(result.stderr.decode()))


class Collector(threading.Thread):
    def __init__(self, stream):
        super().__init__(daemon=True)
        self.stream = stream
        self.text = ""

    def run(self):
        for line in iter(self.stream.readline, b""):
            self.text += line.decode(errors="replace")

    def wait_for(self, needle, timeout):
        deadline = time.monotonic() + timeout
        while needle not in self.text and time.monotonic() < deadline:
            time.sleep(0.05)
        return needle in self.text


def default_interrupt():
    """Ctrl-C and Ctrl-\\ as a terminal delivers them: a test runner started in the background
    of a shell inherits them ignored, and a shell script cannot trap a signal it was started
    with ignored."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.signal(signal.SIGQUIT, signal.SIG_DFL)


@pytest.mark.parametrize("signum, whole_group, status", [
    (signal.SIGINT, True, 130),    # Ctrl-C in a terminal: the whole process group
    (signal.SIGTERM, False, 143),  # a signal to the demo alone
])
def test_demo_stops_everything_when_interrupted(signum, whole_group, status):
    proc = subprocess.Popen([str(DEMO), "--", "-duration", "60s"], env=demo_env(),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL, start_new_session=True,
                            preexec_fn=default_interrupt)
    out, err = Collector(proc.stdout), Collector(proc.stderr)
    out.start()
    err.start()
    try:
        assert out.wait_for("5. Receiving market data...", 30 if sanitized() else 15), \
            (out.text, err.text)
        pids = started_pids(err.text)
        start = time.monotonic()
        if whole_group:
            os.killpg(proc.pid, signum)
        else:
            proc.send_signal(signum)
        assert proc.wait(timeout=15) == status
        assert time.monotonic() - start < 10
        assert_all_gone(pids)
        assert_group_gone(proc.pid)
        assert "TEST PASSED" not in out.text
    finally:
        kill_group(proc)
