"""docs/ci/: the CI recipes the README quotes. They are read as their runners would read
them (YAML, a shell, cron) and held against the tool: the options and variables exist in
its -h, the report files it is told to write are the ones the recipe keeps, and the folder
of each exists before the run (the tool refuses a report whose folder is missing)."""

import fnmatch
import re
from pathlib import PurePosixPath

import pytest
import yaml

from conftest import REPO
from tool_command_lines import parse_options, read_tool_help, shell_variables, tool_invocations

CI = REPO / "docs" / "ci"
REPORT_OPTIONS = ("junit", "json", "html")
# What scripts/package writes: build/mdp-e2e_<version>_<arch>.deb.
PACKAGE_FILE = "build/mdp-e2e_0.2.0+git12.g1a2b3c4_amd64.deb"


@pytest.fixture(scope="module")
def tool_help():
    return read_tool_help()


def load(name):
    return yaml.safe_load((CI / name).read_text())


def the_check(script, tool_help):
    """The one call of the tool in `script` that writes reports: its options."""
    calls = [parse_options(args, tool_help) for args in tool_invocations(script)]
    for values, problems in calls:
        assert problems == [], problems
    checks = [values for values, _ in calls if any(o in values for o in REPORT_OPTIONS)]
    assert len(checks) == 1, calls
    return checks[0]


def folders_made(script):
    return {w.rstrip("/") for line in script.splitlines() if "mkdir" in line or "install -d" in line
            for w in line.split()[1:] if not w.startswith("-")}


def assert_report_folders_made_before(script, check):
    before = script[:script.index("mdp-e2e -")]
    for option in REPORT_OPTIONS:
        folder = str(PurePosixPath(check[option]).parent)
        assert folder in folders_made(before), (option, check[option])


def test_github_workflow_has_its_trigger_and_the_permissions_the_junit_action_needs():
    workflow = load("github-actions.yml")
    # PyYAML reads the plain key `on` as True (GitHub reads it as "on"); a workflow without
    # a trigger is refused.
    trigger = workflow.get(True) or workflow.get("on")
    assert trigger and {"push", "workflow_dispatch"} <= trigger.keys(), workflow.keys()
    # Every permission not named is none: checkout needs contents, the JUnit check run checks.
    assert workflow["permissions"] == {"contents": "read", "checks": "write"}
    for name, job in workflow["jobs"].items():
        assert job["container"] == "debian:12", name
        for step in job["steps"]:
            if "uses" in step:
                assert re.fullmatch(r"[\w.-]+/[\w.-]+@v\d+", step["uses"]), step["uses"]


def test_github_workflow_keeps_the_reports_the_tool_writes(tool_help):
    jobs = load("github-actions.yml")["jobs"]
    steps = jobs["e2e"]["steps"]
    (run,) = [s for s in steps if "run" in s and "mdp-e2e -" in s["run"]]
    check = the_check(run["run"], tool_help)
    assert_report_folders_made_before(run["run"], check)
    assert check.get("strict") is True

    uploads = [s for s in steps if s.get("uses", "").startswith("actions/upload-artifact@")]
    (junit,) = [s for s in steps if s.get("uses", "").startswith("mikepenz/action-junit-report@")]
    assert junit["with"]["report_paths"] == check["junit"]
    kept = {p for s in uploads for p in s["with"]["path"].split()}
    assert {check["json"], check["html"]} <= kept
    # A FAIL ends the check step with status 3; the reports matter most then.
    for step in uploads + [junit]:
        assert step.get("if") == "always()", step

    # The secured-staging files: written with mode 0600 in an earlier step from secrets.
    writes = "\n".join(s.get("run", "") for s in steps[:steps.index(run)])
    for option in ("cacert", "cert", "key"):
        path = check[option]
        assert path in writes, option
    assert "umask 077" in writes and "chmod 0600" in writes
    # Passwords come from secrets, never from plain variables.
    for name in ("MDP_E2E_PASSWORD", "MDP_E2E_REDIS_PASSWORD"):
        assert run["env"][name] == "${{ secrets.%s }}" % name
    for name in run["env"]:
        assert not name.startswith("MDP_E2E_") or name in tool_help.variables, name
    # The run page shows the check's own summary; the runner provides both variables.
    assert check["summary"] == "$GITHUB_STEP_SUMMARY"
    assert shell_variables(run["run"]) - {"RUNNER_TEMP", "GITHUB_STEP_SUMMARY"} <= run["env"].keys()


def test_github_workflow_installs_the_package_the_first_job_uploads():
    jobs = load("github-actions.yml")["jobs"]
    (upload,) = [s for s in jobs["package"]["steps"] if s.get("uses", "").startswith("actions/upload-artifact@")]
    assert fnmatch.fnmatch(PACKAGE_FILE, upload["with"]["path"])
    assert "scripts/package" in "\n".join(s.get("run", "") for s in jobs["package"]["steps"])
    assert jobs["e2e"]["needs"] == "package"
    (download,) = [s for s in jobs["e2e"]["steps"] if s.get("uses", "").startswith("actions/download-artifact@")]
    assert download["with"]["name"] == upload["with"]["name"]
    installs = [s["run"] for s in jobs["e2e"]["steps"] if "apt-get install" in s.get("run", "")]
    assert any("./" + PurePosixPath(upload["with"]["path"]).name in r for r in installs), installs


def test_gitlab_job_keeps_the_reports_the_tool_writes(tool_help):
    pipeline = load("gitlab-ci.yml")
    job = pipeline["pipeline-e2e"]
    script = "\n".join(job["script"])
    check = the_check(script, tool_help)
    assert_report_folders_made_before(script, check)
    assert check.get("strict") is True
    artifacts = job["artifacts"]
    assert artifacts["when"] == "always"
    assert artifacts["reports"]["junit"] == check["junit"]
    assert {check["json"], check["html"]} <= set(artifacts["paths"])
    for option in ("cacert", "cert", "key"):
        assert re.search(r"install -m 0600 \S+ " + re.escape(check[option]) + r"$", script, re.MULTILINE), option

    package = pipeline[job["needs"][0]]
    assert job["image"] == package["image"] == "debian:12"
    assert {job["stage"], package["stage"]} <= set(pipeline["stages"])
    assert "scripts/package" in package["script"]
    (kept,) = package["artifacts"]["paths"]
    assert fnmatch.fnmatch(PurePosixPath(PACKAGE_FILE).name, kept)
    assert any("./" + kept in line for line in job["script"] if "apt-get install" in line)


def test_cron_line_runs_one_check_at_a_time_with_its_environment_file(tool_help):
    lines = [line for line in (CI / "mdp-e2e.cron").read_text().splitlines()
             if line.strip() and not line.startswith("#") and not re.match(r"\w+=", line)]
    (line,) = lines
    fields = line.split(None, 6)
    assert len(fields) == 7, "five times, the user, the command (an /etc/cron.d line)"
    command = fields[6]
    # cron turns an unescaped % into a line break.
    assert "%" not in command
    words = command.split()
    assert words[0] == "flock" and ("-n" in words[1:3] or "-w" in words[1:3]), command

    check = the_check(command, tool_help)
    assert check["duration"] and check["metrics"]

    sourced = re.search(r"\. (\S+)", command).group(1)
    assert sourced == "/etc/mdp-e2e/env"
    env_file = (CI / "mdp-e2e.env").read_text()
    assert sourced in env_file, "the example says where it goes"
    assert "set -a" in command, "the variables of the file must reach the tool's environment"
    defined = set(re.findall(r"^([A-Z_][A-Z0-9_]*)=", env_file, re.MULTILINE))
    assert shell_variables(command) <= defined
    for name in defined:
        assert not name.startswith("MDP_E2E_") or name in tool_help.variables, name
    assert {"MDP_E2E_USERNAME", "MDP_E2E_PASSWORD"} <= defined


@pytest.mark.parametrize("name", ["github-actions.yml", "gitlab-ci.yml", "mdp-e2e.cron", "mdp-e2e.env"])
def test_readme_quotes_each_recipe_as_it_is(name):
    readme = (REPO / "README.md").read_text()
    blocks = re.findall(r"^```[a-z]*\n(.*?)^```$", readme, re.MULTILINE | re.DOTALL)
    assert (CI / name).read_text() in blocks, f"README.md's CI section differs from docs/ci/{name}"
