#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Parses the Kubernetes manifests and checks what the deployment relies on:
the client's own address kept, probes on the health listener, resource
limits, a read-only root, no root user, arguments the service accepts, and
health and metrics kept internal: not in the Service, and a NetworkPolicy
that admits anyone to the client port only.
Usage: check_kubernetes.py MANIFEST SERVICE_BINARY"""
import subprocess
import sys

import yaml


def main(manifest, binary):
    documents = [d for d in yaml.safe_load_all(open(manifest)) if d]
    by_kind = {d["kind"]: d for d in documents}
    problems = []

    def need(condition, what):
        if not condition:
            problems.append(what)

    need(set(by_kind) >= {"Deployment", "Service"}, "a Deployment and a Service")
    service = by_kind.get("Service", {}).get("spec", {})
    need(service.get("externalTrafficPolicy") == "Local", "Service externalTrafficPolicy: Local")
    need(service.get("sessionAffinity") == "ClientIP", "Service sessionAffinity: ClientIP")
    pod = by_kind.get("Deployment", {}).get("spec", {}).get("template", {}).get("spec", {})
    need(pod.get("securityContext", {}).get("runAsNonRoot") is True, "runAsNonRoot")
    containers = pod.get("containers", [])
    need(len(containers) == 1, "one container")
    for container in containers:
        ports = {p["name"]: p["containerPort"] for p in container.get("ports", [])}
        for probe in ("readinessProbe", "livenessProbe"):
            get = container.get(probe, {}).get("httpGet", {})
            need(get.get("path") == "/healthz" and get.get("port") in ("metrics", ports.get("metrics")),
                 probe + " on /healthz of the metrics port")
        limits = container.get("resources", {}).get("limits", {})
        need("cpu" in limits and "memory" in limits, "cpu and memory limits")
        security = container.get("securityContext", {})
        need(security.get("readOnlyRootFilesystem") is True, "readOnlyRootFilesystem")
        need(security.get("allowPrivilegeEscalation") is False, "allowPrivilegeEscalation: false")
        args = [str(a) for a in container.get("args", [])]
        metrics = [args[i + 1] for i in range(len(args) - 1) if args[i] == "--metrics-listen"]
        need(metrics and all(m.endswith(":9814") for m in metrics)
             and ports.get("metrics") == 9814, "metrics listener on the metrics port")
        # 0.0.0.0 takes IPv4 only and [::] IPv6 only; a dual-stack pod is
        # probed over either family.
        need(any(m.startswith("0.0.0.0:") for m in metrics)
             and any(m.startswith("[::]:") for m in metrics),
             "metrics listeners for IPv4 (0.0.0.0) and IPv6 ([::])")
        run = subprocess.run([binary, *args, "--version"], capture_output=True, text=True)
        need(run.returncode == 0, "arguments the service accepts: " + run.stderr.strip())
    service_ports = [p.get("targetPort") for p in service.get("ports", [])]
    need("metrics" not in service_ports and 9814 not in service_ports,
         "the Service leaves the metrics port out")
    policy = by_kind.get("NetworkPolicy", {}).get("spec", {})
    labels = by_kind.get("Deployment", {}).get("spec", {}).get("template", {}) \
        .get("metadata", {}).get("labels", {})
    selected = policy.get("podSelector", {}).get("matchLabels", {})
    need(policy and selected and all(labels.get(k) == v for k, v in selected.items()),
         "a NetworkPolicy that selects the pods")
    need("Ingress" in policy.get("policyTypes", []), "the NetworkPolicy restricts ingress")
    for rule in policy.get("ingress", []):
        opened = [p.get("port") for p in rule.get("ports", [])]
        if not opened or "metrics" in opened or 9814 in opened:
            need(bool(rule.get("from")), "the metrics port open only to named peers: " + str(rule))
    need(any("http" in [p.get("port") for p in rule.get("ports", [])] and not rule.get("from")
             for rule in policy.get("ingress", [])), "the client port open to anyone")
    for problem in problems:
        print("missing or wrong:", problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
