"""deploy/: the Kubernetes manifests and the Prometheus files. There is no cluster here:
the manifests are read as data and held against what the built tool says it accepts (its
-h) and serves; the Prometheus files go through promtool."""

import re
import subprocess
from pathlib import Path

import pytest
import yaml

from conftest import REPO
from tool_command_lines import duration_seconds, parse_options, read_tool_help

KUBERNETES = REPO / "deploy" / "kubernetes"
PROMETHEUS = REPO / "deploy" / "prometheus"
MANIFESTS = sorted(p for p in KUBERNETES.glob("*.yaml") if p.name != "kustomization.yaml")

# The paths the tool's HTTP server answers in watch mode (-listen).
SERVED_PATHS = {"/metrics", "/healthz", "/ready", "/report", "/report.json", "/"}


@pytest.fixture(scope="module")
def tool_help():
    return read_tool_help()


def load(path):
    return [d for d in yaml.safe_load_all(path.read_text()) if d is not None]


@pytest.fixture(scope="module")
def resources():
    """Every manifest document by kind (each kind appears once)."""
    by_kind = {}
    for path in MANIFESTS:
        for doc in load(path):
            assert doc["kind"] not in by_kind, f"{path.name}: a second {doc['kind']}"
            by_kind[doc["kind"]] = doc
    return by_kind


def pod_spec(resource):
    if resource["kind"] == "CronJob":
        return resource["spec"]["jobTemplate"]["spec"]["template"]["spec"]
    return resource["spec"]["template"]["spec"]


def pod_labels(resource):
    if resource["kind"] == "CronJob":
        return resource["spec"]["jobTemplate"]["spec"]["template"]["metadata"]["labels"]
    return resource["spec"]["template"]["metadata"]["labels"]


def selects(selector, labels):
    return all(labels.get(k) == v for k, v in selector.items())


@pytest.mark.parametrize("path", sorted(KUBERNETES.glob("*.yaml")), ids=lambda p: p.name)
def test_every_manifest_parses_as_kubernetes_objects(path):
    docs = load(path)
    assert docs, path
    for doc in docs:
        assert doc.get("apiVersion") and doc.get("kind"), (path.name, doc)
        assert doc["kind"] == "Kustomization" or doc["metadata"]["name"], (path.name, doc)


def test_the_kustomization_lists_every_manifest_and_the_manifests_name_the_image_placeholder(resources):
    kustomization = load(KUBERNETES / "kustomization.yaml")[0]
    assert sorted(kustomization["resources"]) == [p.name for p in MANIFESTS]
    for kind in ("Deployment", "CronJob"):
        for container in pod_spec(resources[kind])["containers"]:
            # The image is a parameter: overlays replace the name "mdp-e2e" (README.md).
            assert container["image"] == "mdp-e2e", kind


@pytest.mark.parametrize("kind", ["Deployment", "CronJob"])
def test_containers_use_only_options_and_variables_the_tool_knows(resources, tool_help, kind):
    spec = pod_spec(resources[kind])
    for container in spec["containers"]:
        assert Path(container["command"][0]).name == "mdp-e2e", container["command"]
        args = container["command"][1:] + container.get("args", [])
        values, problems = parse_options([str(a) for a in args], tool_help)
        assert problems == [], (kind, problems)
        assert {"backend", "ws", "redis"} <= values.keys(), kind

        env = {e["name"]: e for e in container.get("env", [])}
        expanded = set(re.findall(r"\$\(([A-Za-z_][A-Za-z0-9_]*)\)", " ".join(map(str, args))))
        for name in env:
            if name.startswith("MDP_E2E_"):
                assert name in tool_help.variables, f"{kind}: {name} is not a variable of the tool"
            else:
                # Any other variable is there for Kubernetes to expand in the arguments.
                assert name in expanded, f"{kind}: {name} is set but never used"
        # Kubernetes leaves $(NAME) of an undefined variable in place, as text.
        assert expanded <= env.keys(), f"{kind}: undefined {expanded - env.keys()}"


def test_the_probe_listens_where_its_probes_and_the_monitor_look(resources, tool_help):
    deployment, service, monitor = (resources[k] for k in ("Deployment", "Service", "PodMonitor"))
    (container,) = pod_spec(deployment)["containers"]
    values, _ = parse_options([str(a) for a in container["args"]], tool_help)
    assert values.get("watch"), "the Deployment runs watch mode"
    listen_port = int(values["listen"].rsplit(":", 1)[1])
    ports = {p["name"]: p["containerPort"] for p in container["ports"]}

    assert container["livenessProbe"]["httpGet"]["path"] == "/healthz"
    # /ready turns 200 once the first run has ended; as liveness it would restart the probe
    # during its first run.
    assert container["readinessProbe"]["httpGet"]["path"] == "/ready"
    endpoints = monitor["spec"]["podMetricsEndpoints"]
    assert [e["path"] for e in endpoints] == ["/metrics"]
    for path in ([container[p]["httpGet"]["path"] for p in ("livenessProbe", "readinessProbe")]
                 + [e["path"] for e in endpoints]):
        assert path in SERVED_PATHS
    for port in ([container[p]["httpGet"]["port"] for p in ("livenessProbe", "readinessProbe")]
                 + [e["port"] for e in endpoints] + [p["targetPort"] for p in service["spec"]["ports"]]):
        assert ports[port] == listen_port, port


def test_selectors_reach_the_probe_pods_and_not_the_one_shot_ones(resources):
    deployment, cronjob = resources["Deployment"], resources["CronJob"]
    probe, one_shot = pod_labels(deployment), pod_labels(cronjob)
    assert selects(deployment["spec"]["selector"]["matchLabels"], probe)
    for selector in (resources["Service"]["spec"]["selector"],
                     resources["PodMonitor"]["spec"]["selector"]["matchLabels"]):
        assert selects(selector, probe) and not selects(selector, one_shot), selector


def test_the_pod_monitor_relabels_pod_labels_that_exist(resources):
    probe = pod_labels(resources["Deployment"])
    # Prometheus turns every character of a label name that is not [a-zA-Z0-9_] into "_".
    meta = {"__meta_kubernetes_pod_label_" + re.sub(r"[^a-zA-Z0-9_]", "_", k) for k in probe}
    targets = set()
    for rule in resources["PodMonitor"]["spec"]["podMetricsEndpoints"][0]["relabelings"]:
        for source in rule.get("sourceLabels", []):
            if source.startswith("__meta_kubernetes_pod_label_"):
                assert source in meta, source
        targets.add(rule["targetLabel"])
    # The alerting rules select job="mdp-e2e" and name target and region.
    assert {"job", "target", "region"} <= targets


def test_the_one_shot_runs_write_their_reports_to_their_own_files_on_the_volume(resources, tool_help):
    spec = pod_spec(resources["CronJob"])
    (container,) = spec["containers"]
    values, _ = parse_options([str(a) for a in container["args"]], tool_help)
    claims = {v["name"] for v in spec["volumes"] if "persistentVolumeClaim" in v}
    kept = [m["mountPath"] for m in container["volumeMounts"] if m["name"] in claims]
    reports = [values[o] for o in ("json", "html", "junit") if o in values]
    assert len(reports) == 3
    for path in reports:
        assert any(path.startswith(mount.rstrip("/") + "/") for mount in kept), path
        # A fixed name would be replaced by the next run.
        assert "$(POD_NAME)" in path, path
    assert resources["PersistentVolumeClaim"]["metadata"]["name"] in {
        v["persistentVolumeClaim"]["claimName"] for v in spec["volumes"] if "persistentVolumeClaim" in v}
    # A Job past its deadline is killed before it writes anything: leave the period plus the
    # bounds of the other stages (README: well under 5 minutes together).
    deadline = resources["CronJob"]["spec"]["jobTemplate"]["spec"]["activeDeadlineSeconds"]
    assert deadline >= duration_seconds(values["duration"]) + 300



@pytest.mark.parametrize("command", [
    ["check", "config", "prometheus.yml"],
    ["check", "rules", "alerts.yml"],
    ["test", "rules", "alerts_test.yml"],
], ids=" ".join)
def test_promtool_accepts_the_prometheus_files(command):
    res = subprocess.run(["promtool", *command], cwd=PROMETHEUS, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, timeout=60)
    assert res.returncode == 0, res.stdout.decode()


def test_the_rules_read_only_metric_families_the_tool_documents():
    # promtool cannot see a misspelt name: the rule then selects nothing, and a unit test
    # written with the same name passes.
    documented = set(re.findall(r"^\| `(mdp_e2e_[a-z0-9_]+)`", (REPO / "docs" / "metrics.md").read_text(),
                                re.MULTILINE))
    rules = load(PROMETHEUS / "alerts.yml")[0]
    used = set()
    for group in rules["groups"]:
        for rule in group["rules"]:
            used |= {re.sub(r"_(bucket|sum|count)$", "", m)
                     for m in re.findall(r"\bmdp_e2e_[a-z0-9_]+", rule["expr"])}
    assert used and used <= documented, sorted(used - documented)
