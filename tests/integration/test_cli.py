"""The command line: banner, help, -version, option errors and exit statuses."""

import re
import ssl
import subprocess
import zlib

import pytest

from conftest import REPO, free_port, run_tool, tool_path

RULE = b"=" * 40

USAGE = (
    "Usage of {prog}:\n"
    "  -backend string\n    \tBackend URL (default \"http://localhost:8080\")\n"
    "  -cacert string\n    \tPEM certificates trusted in addition to the system's roots"
    " (HTTPS, WSS, Redis TLS)\n"
    "  -cert string\n    \tPEM client certificate, presented when a server asks for one"
    " (needs -key)\n"
    "  -duration duration\n    \tTest duration (default 30s)\n"
    "  -expect-symbols string\n    \tFail when one of these comma-separated symbols never arrives\n"
    "  -html string\n    \tWrite the HTML report, one self-contained page, to this file\n"
    "  -json string\n    \tWrite the JSON report to this file when the run ends\n"
    "  -junit string\n    \tWrite a JUnit XML report to this file\n"
    "  -key string\n    \tPEM private key of the -cert certificate\n"
    "  -listen string\n    \tServe /metrics, /healthz, /ready, /report and /report.json on this"
    " address, e.g. :9464 or 127.0.0.1:9464 (port 0: a free one)\n"
    "  -login-path string\n    \tPath of the login, appended to -backend (default \"/api/login\")\n"
    "  -login-token-field string\n    \tMember of the login answer that holds the token"
    " (default \"token\")\n"
    "  -max-drop-ratio float\n    \tFail when the pipeline's dropped / received ticks between the"
    " two statistics reads are above this, e.g. 0.01\n"
    "  -max-gap duration\n    \tFail when a symbol is silent for longer than this (0: no limit)\n"
    "  -max-invalid-ratio float\n    \tFail when invalid ticks / received is above this, e.g. 0.01,"
    " in place of the rule of at most 5 invalid ticks\n"
    "  -max-latency duration\n    \tFail when the p99 tick latency is above this (0: no limit)\n"
    "  -max-storage-lag duration\n    \tFail when a symbol's newest stored tick is older than its"
    " last tick on the feed by more than this, or its list is empty or unreadable (0: not"
    " checked)\n"
    "  -max-symbol-series int\n    \tShow at most this many symbols' series on /metrics, the"
    " longest silent first (default 1000)\n"
    "  -max-symbols int\n    \tTrack at most this many distinct symbols; the ticks of any other"
    " count only in the totals (default 100000)\n"
    "  -metrics string\n    \tWrite the run's metrics in the Prometheus text format to this file\n"
    "  -min-rate float\n    \tFail when valid ticks per second of the collection are below this\n"
    "  -redis string\n    \tRedis address (default \"localhost:6379\")\n"
    "  -redis-key-pattern string\n    \tRedis key of a symbol's tick list; {{symbol}} is replaced"
    " by the symbol (default \"market_data:{{symbol}}\")\n"
    "  -require-feed\n    \tFail when the feed ends (closed, silent past the read limit, broken)"
    " before the period does\n"
    "  -stats-path string\n    \tPath (and query) of the pipeline statistics, appended to"
    " -backend (default \"/api/admin/pipeline-stats\")\n"
    "  -strict\n    \tExit with status 3 when the test fails\n"
    "  -summary string\n    \tAppend a Markdown summary of the run to this file, e.g."
    " $GITHUB_STEP_SUMMARY\n"
    "  -token string\n    \tAuth token (if empty, will try to get from login)\n"
    "  -token-header string\n    \tHeader line carrying the token on the WebSocket upgrade,"
    " holding {{token}} once, e.g. \"Authorization: Bearer {{token}}\"\n"
    "  -token-query string\n    \tQuery parameter of the feed URL carrying the token (empty:"
    " none; needs -token-header) (default \"token\")\n"
    "  -verbose\n    \tAdd the Feed Timing block to the report\n"
    "  -version\n    \tPrint the version and those of libcurl, OpenSSL and zlib in use, then"
    " exit\n"
    "  -wait-ready duration\n    \tBefore stage 1, wait up to this long for the backend and"
    " Redis to answer (0: no waiting)\n"
    "  -watch duration\n    \tRun the test again every interval, e.g. 5m, until a signal; one"
    " line per run\n"
    "  -ws string\n    \tWebSocket URL (default \"ws://localhost:8080\")\n"
    "  -ws-path string\n    \tPath of the tick feed, appended to -ws (default \"/ws\")\n"
)


def usage():
    return USAGE.format(prog=tool_path()).encode()


def banner(backend="http://localhost:8080", redis="localhost:6379", ws="ws://localhost:8080",
           duration="30s"):
    return b"\n".join([RULE, b"Market Data Pipeline E2E Test", RULE,
                       b"Backend: " + backend.encode(), b"Redis: " + redis.encode(),
                       b"WebSocket: " + ws.encode(), b"Duration: " + duration.encode(), b"", b""])


def unreachable():
    """A backend URL on a loopback port where nothing listens, so a run ends in stage 1."""
    return f"http://127.0.0.1:{free_port()}"


def test_no_arguments_show_the_default_endpoints():
    res = run_tool([], timeout=60)
    assert res.stdout.startswith(banner())


@pytest.mark.parametrize("args", [["-h"], ["-help"], ["--help"], ["-help=1"], ["--h=x"],
                                  ["-ws", "x", "-h", "-nosuch"]])
def test_help_prints_the_usage_listing_then_what_the_options_cannot_say(args):
    res = run_tool(args)
    assert res.returncode == 0
    assert res.stdout == b""
    assert res.stderr.startswith(usage() + b"\nEnvironment:\n")
    sections = res.stderr[len(usage()):].decode()
    for variable in ("MDP_E2E_TOKEN", "MDP_E2E_USERNAME", "MDP_E2E_PASSWORD",
                     "MDP_E2E_REDIS_USERNAME", "MDP_E2E_REDIS_PASSWORD"):
        assert f"\n  {variable} " in sections
    assert "\n-redis forms:\n" in sections
    for form in ("host:port", "/path/to/redis.sock",
                 "redis://[user[:password]@]host[:port][/db]",
                 "rediss://[user[:password]@]host[:port][/db]"):
        assert f"\n  {form} " in sections
    statuses = sections[sections.index("\nExit statuses:\n"):]
    for status in ("0", "1", "2", "3", "129, 130, 143"):
        assert f"\n  {status} " in statuses
    assert "README.md" in sections.splitlines()[-1]


@pytest.mark.parametrize("args", [["-version"], ["--version=true"], ["-version", "-ws", "x"],
                                  ["-redis", "redis://h/x", "-version"]])
def test_version_prints_the_tools_and_the_libraries_versions(args):
    """Two lines on standard output, exit 0, no run; the values of other options are not
    checked. The release part is project()'s version; the libraries are the ones loaded."""
    res = run_tool(args)
    assert (res.returncode, res.stderr) == (0, b"")
    first, second = res.stdout.decode().split("\n")[:2]
    assert res.stdout.decode() == first + "\n" + second + "\n"
    m = re.fullmatch(r"mdp-e2e (\d+\.\d+\.\d+)(\+git\d+\.g[0-9a-f]{7,})?", first)
    assert m, first
    project = re.search(r"project\(mdp-e2e VERSION (\S+)", (REPO / "CMakeLists.txt").read_text())
    assert m.group(1) == project.group(1)
    # Python's ssl and zlib load the same shared libraries; libcurl's development package
    # (a build dependency) is of the one installed version.
    openssl = ssl.OPENSSL_VERSION.split()[1]
    curl = subprocess.run(["curl-config", "--version"], stdout=subprocess.PIPE, check=True)
    assert second == f"{curl.stdout.decode().strip()}, OpenSSL {openssl}, zlib " \
                     f"{zlib.ZLIB_RUNTIME_VERSION}"


def test_version_after_an_option_error_is_the_error():
    res = run_tool(["-version", "-nosuch"])
    assert (res.returncode, res.stdout) == (2, b"")
    assert res.stderr == b"flag provided but not defined: -nosuch\n" + usage()


@pytest.mark.parametrize("args,message", [
    (["-duration", "30"], 'invalid value "30" for flag -duration: parse error'),
    (["-duration=1 s"], 'invalid value "1 s" for flag -duration: parse error'),
    (["-token"], "flag needs an argument: -token"),
    (["---x"], "bad flag syntax: ---x"),
    (["-=x"], "bad flag syntax: -=x"),
    (["--nosuch"], "flag provided but not defined: -nosuch"),
    (["-nosuch=1", "-h"], "flag provided but not defined: -nosuch"),
    (["-redis", "redis://ci:topsecret@h:x"],
     'invalid value "redis://ci:***@h:x" for flag -redis: invalid port ":x" after host'),
    (["-redis=rediss://:topsecret@/0"],
     'invalid value "rediss://:***@/0" for flag -redis: missing host'),
    (["-redis", "redis://h/x"], 'invalid value "redis://h/x" for flag -redis: invalid database "x"'),
    (["-max-symbols", "0"], 'invalid value "0" for flag -max-symbols: must be at least 1'),
    (["-max-symbols=1k"], 'invalid value "1k" for flag -max-symbols: parse error'),
    (["-wait-ready", "10"], 'invalid value "10" for flag -wait-ready: parse error'),
    (["-wait-ready"], "flag needs an argument: -wait-ready"),
    (["-watch", "0s"], 'invalid value "0s" for flag -watch: must be more than 0'),
    (["-watch=-5m"], 'invalid value "-5m0s" for flag -watch: must be more than 0'),
    (["-max-symbol-series", "-1"],
     'invalid value "-1" for flag -max-symbol-series: must be at least 0'),
])
def test_option_errors_print_message_and_usage_and_exit_2(args, message):
    res = run_tool(args)
    assert res.returncode == 2
    assert res.stdout == b""
    assert res.stderr == message.encode() + b"\n" + usage()


def test_banner_shows_a_redis_url_without_its_password():
    url = "rediss://ci:topsecret@127.0.0.1:1/2"
    res = run_tool(["-backend", unreachable(), "-redis", url])
    assert res.returncode == 1
    assert res.stdout.startswith(banner(backend=res.stdout.split(b"\n")[3][9:].decode(),
                                        redis="rediss://ci:***@127.0.0.1:1/2"))
    assert b"topsecret" not in res.stdout + res.stderr


def test_bad_tls_files_stop_before_stage_1_with_one_line(tmp_path):
    from http_fixtures import make_ca, make_client_cert
    ca, _, server_key = make_ca(tmp_path)
    cert, key = make_client_cert(tmp_path)
    missing = str(tmp_path / "nosuch.pem")
    # A corrupt block in the middle would otherwise drop every certificate after it.
    mixed = tmp_path / "mixed.pem"
    corrupt = "-----BEGIN CERTIFICATE-----\nMIIB*not*base64\n-----END CERTIFICATE-----\n"
    mixed.write_text(open(ca).read() + open(cert).read() + corrupt + open(ca).read())
    cases = [
        (["-cacert", str(mixed)],
         f'invalid value "{mixed}" for flag -cacert: PEM block 3 is not a certificate'),
        (["-cacert", missing],
         f'invalid value "{missing}" for flag -cacert: open: No such file or directory'),
        (["-cacert", server_key],
         f'invalid value "{server_key}" for flag -cacert: no PEM certificate in the file'),
        (["-cert", key, "-key", key],
         f'invalid value "{key}" for flag -cert: no PEM certificate in the file'),
        (["-cert", cert, "-key", server_key],
         f'invalid value "{server_key}" for flag -key: the key does not match the certificate'),
        (["-cert", cert], "flag -cert needs -key"),
        (["-key", key, "-cacert", ca], "flag -key needs -cert"),
    ]
    for args, message in cases:
        res = run_tool(args + ["-backend", unreachable()])
        assert (res.returncode, res.stdout) == (2, b""), args
        assert res.stderr == message.encode() + b"\n", args


@pytest.mark.parametrize("value,shown", [("90s", "1m30s"), ("1h", "1h0m0s"), ("1.5s", "1.5s"),
                                         ("500ms", "500ms"), ("-5s", "-5s"), ("0", "0s"),
                                         ("1h30m", "1h30m0s"), ("2us", "2\u00b5s")])
def test_banner_shows_the_period_in_duration_text_form(value, shown):
    backend = unreachable()
    res = run_tool(["-backend", backend, "-duration", value])
    assert res.stdout.startswith(banner(backend=backend, duration=shown))


def test_parsing_stops_at_the_first_non_option():
    backend = unreachable()
    res = run_tool(["-backend", backend, "extra", "-ws", "ws://elsewhere:1"])
    assert res.stdout.startswith(banner(backend=backend))


def test_double_dash_ends_the_options():
    backend = unreachable()
    res = run_tool(["--backend=" + backend, "--", "-ws", "ws://elsewhere:1", "-nosuch"])
    assert res.stdout.startswith(banner(backend=backend))


def test_both_option_forms_set_the_same_option_and_last_one_wins():
    backend = unreachable()
    res = run_tool(["-backend", backend, "--ws=ws://a:1", "-redis", "r:2", "-ws", "ws://b:2"])
    assert res.stdout.startswith(banner(backend=backend, redis="r:2", ws="ws://b:2"))


def test_the_token_never_shows_in_the_banner():
    backend = unreachable()
    res = run_tool(["-backend", backend, "-token", "s3cr3t-t0ken"])
    assert b"s3cr3t-t0ken" not in res.stdout + res.stderr


def test_a_summary_file_is_refused_before_stage_1_like_a_report_file(tmp_path):
    summary = tmp_path / "summary.md"
    for args, reason in [
        (["-json", str(summary), "-summary", str(summary)], "same file as -json"),
        (["-summary", str(tmp_path)], f'"{tmp_path}" is a folder'),
        (["-summary", str(tmp_path / "missing" / "s.md")],
         f'folder "{tmp_path / "missing"}" does not exist'),
    ]:
        res = run_tool(args + ["-backend", unreachable()])
        assert res.returncode == 2, res.stderr
        assert res.stdout == b""
        assert res.stderr.decode() == \
            f'invalid value "{args[-1]}" for flag -summary: {reason}\n'
    assert not summary.exists()
