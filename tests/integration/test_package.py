"""The Debian package: built by scripts/package from the binary under test (nothing is
rebuilt) or given as MDP_E2E_DEB, checked with dpkg-deb and lintian, then extracted into a temporary folder (never
installed) where its tool, its reference backend launcher and its man pages must work."""

import os
import re
import subprocess
from pathlib import Path

import pytest

from backend_helpers import PASSWORD, USERNAME, Backend
from conftest import REPO, RedisServer, tool_path, tool_version

ARCH = subprocess.run(["dpkg", "--print-architecture"], stdout=subprocess.PIPE,
                      check=True).stdout.decode().strip()


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300,
                          stdin=subprocess.DEVNULL, **kw)


@pytest.fixture(scope="module")
def deb(tmp_path_factory):
    """The package: MDP_E2E_DEB when set (scripts/test builds it once for both of its suites),
    else one packed here from the binary under test."""
    if os.environ.get("MDP_E2E_DEB"):
        return Path(os.environ["MDP_E2E_DEB"])
    out = tmp_path_factory.mktemp("deb")
    res = run([str(REPO / "scripts" / "package"), "--binary", tool_path(), "--out", str(out)])
    assert res.returncode == 0, res.stderr
    path = out / f"mdp-e2e_{tool_version()}_{ARCH}.deb"
    assert res.stdout.decode() == f"{path}\n"
    assert res.stderr == b""  # no stray warning from the tools it calls
    return path


@pytest.fixture(scope="module")
def root(deb, tmp_path_factory):
    folder = tmp_path_factory.mktemp("extracted")
    subprocess.run(["dpkg-deb", "-x", str(deb), str(folder)], check=True, timeout=60)
    return folder


def control(deb):
    text = run(["dpkg-deb", "-f", str(deb)]).stdout.decode()
    return dict(re.findall(r"^(\S+): (.*(?:\n .*)*)", text, re.M))


def test_control_fields(deb):
    fields = control(deb)
    assert fields["Package"] == "mdp-e2e"
    assert fields["Version"] == tool_version()
    assert fields["Architecture"] == ARCH
    assert fields["Suggests"] == "redis-server"
    depends = [d.strip() for d in fields["Depends"].split(",")]
    # The libraries the binary links, as dpkg-shlibdeps finds them (with their minimum
    # versions), and python3 for the reference backend.
    names = [d.split(" ")[0] for d in depends]
    assert {"libc6", "libcurl4", "libssl3", "zlib1g", "libstdc++6"} <= set(names)
    assert names[-1] == "python3" and names.count("python3") == 1
    assert all(re.fullmatch(r"\S+ \(>= \S+\)", d) for d in depends[:-1]), depends
    info = run(["dpkg-deb", "--info", str(deb)]).stdout.decode()
    assert re.search(r"^ +\d+ bytes, +\d+ lines +md5sums", info, re.M)


def test_contents_modes_and_owners(deb):
    listing = run(["dpkg-deb", "--contents", str(deb)]).stdout.decode().splitlines()
    files = {}
    for line in listing:
        mode, owner, _, _, _, path = line.split(None, 5)
        assert owner == "root/root", line
        if not mode.startswith("d"):
            files[path.removeprefix("./")] = mode
    backend = "usr/share/mdp-e2e/reference-backend/"
    expected = {
        "usr/bin/mdp-e2e": "-rwxr-xr-x",
        "usr/bin/mdp-e2e-reference-backend": "-rwxr-xr-x",
        "usr/share/doc/mdp-e2e/README.md": "-rw-r--r--",
        "usr/share/doc/mdp-e2e/copyright": "-rw-r--r--",
        "usr/share/doc/mdp-e2e/changelog.gz": "-rw-r--r--",
        "usr/share/man/man1/mdp-e2e.1.gz": "-rw-r--r--",
        "usr/share/man/man1/mdp-e2e-reference-backend.1.gz": "-rw-r--r--",
        backend + "README.md": "-rw-r--r--",
        backend + "backend.py": "-rwxr-xr-x",
    }
    for name in os.listdir(REPO / "reference-backend"):
        if name.endswith(".py") and name != "backend.py":
            expected[backend + name] = "-rw-r--r--"
    assert files == expected


def test_lintian_finds_no_error_or_warning(deb):
    res = run(["lintian", "--fail-on", "error,warning", str(deb)])
    tags = [l for l in res.stdout.decode().splitlines() if l[:2] in ("E:", "W:")]
    assert res.returncode == 0 and tags == [], res.stdout.decode() + res.stderr.decode()


def test_extracted_binary_is_stripped_and_tells_its_version(root):
    binary = root / "usr" / "bin" / "mdp-e2e"
    sections = run(["readelf", "-S", "-W", str(binary)]).stdout.decode()
    assert ".text" in sections and ".symtab" not in sections and ".debug" not in sections
    packed = run([str(binary), "-version"])
    built = run([tool_path(), "-version"])
    assert packed.returncode == 0
    assert packed.stdout == built.stdout
    assert packed.stdout.startswith(f"mdp-e2e {tool_version()}\nlibcurl ".encode())


def test_changelog_and_copyright(root):
    doc = root / "usr" / "share" / "doc" / "mdp-e2e"
    changelog = run(["gzip", "-dc", str(doc / "changelog.gz")]).stdout.decode()
    assert changelog.startswith(f"mdp-e2e ({tool_version()}) unstable; urgency=medium\n")
    copyright = (doc / "copyright").read_text()
    assert copyright.startswith(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
    assert "Files: tests/data/json-conformance/*\nCopyright: 2016 Nicolas Seriot\n" in copyright


def test_a_short_run_against_the_extracted_reference_backend(root, tmp_path):
    """The launcher finds the backend's files relative to itself, also through a link."""
    link = tmp_path / "backend-link"
    link.symlink_to(root / "usr" / "bin" / "mdp-e2e-reference-backend")
    redis = RedisServer().start()
    try:
        with Backend(redis.addr, launcher=link) as backend:
            env = {k: v for k, v in os.environ.items() if not k.startswith("MDP_E2E_")}
            env.update(MDP_E2E_USERNAME=USERNAME, MDP_E2E_PASSWORD=PASSWORD, TZ="UTC")
            res = run([str(root / "usr" / "bin" / "mdp-e2e"), "-backend", backend.url,
                       "-ws", backend.url.replace("http", "ws"), "-redis", redis.addr,
                       "-duration", "2s", "-strict"], env=env)
            assert res.returncode == 0, res.stdout.decode() + res.stderr.decode()
            assert res.stdout.decode().endswith("\u2713 TEST PASSED\n")
    finally:
        redis.stop()


def test_man_page_generator_refuses_an_option_the_readme_does_not_describe(tmp_path):
    readme = (REPO / "README.md").read_text()
    row = next(l for l in readme.splitlines() if l.startswith("| `-strict` |"))
    (tmp_path / "README.md").write_text(readme.replace(row + "\n", ""))
    res = run([str(REPO / "packaging" / "manpage.py"), tool_path(), str(tmp_path / "README.md"),
               "2026-01-01"])
    assert res.returncode == 1
    assert res.stderr == b"manpage: the README's option table does not mention -strict\n"


@pytest.mark.parametrize("page,texts", [
    ("mdp-e2e.1.gz", ["EXIT STATUS", "-max-storage-lag duration", "-version",
                      "129, 130, 143", "default: localhost:6379"]),
    ("mdp-e2e-reference-backend.1.gz", ["listening on HOST:PORT", "MDP_BACKEND_PASSWORD"]),
])
def test_man_pages_render_without_warnings(root, page, texts):
    res = run(["man", "--warnings", "-l", str(root / "usr" / "share" / "man" / "man1" / page)],
              env={**os.environ, "MANWIDTH": "250"})
    assert res.returncode == 0 and res.stderr == b"", res.stderr
    # Without bold and underline overstrikes, and with the justified text's blanks as one.
    text = " ".join(re.sub(r".\x08", "", res.stdout.decode()).split())
    for t in texts:
        assert t in text, t
