#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Wall time of quorvel-check --diagnose against a real router (miniupnpd
with UPnP IGD, PCP and NAT-PMP) in the namespace topology of the diagnosis
tests, against the floor measured in the same run and topology: the plain
check (quorvel-check without --diagnose). UDP 8014 is not forwarded, so
every check waits for a datagram that does not come, as it does for most
users who ask for a diagnosis. Needs root (network namespaces).

Usage: bench/diagnose_bench.py [BUILD_DIR] [ROUNDS]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "diagnose"))
import router_namespaces  # noqa: E402
from router_namespaces import HOME, SERVICE_NAME, Network  # noqa: E402

GOAL_SECONDS = 1.5


def timed(net, *arguments):
    started = time.monotonic()
    result = net.exec("p", *net.binaries["check"], "--service", f"{SERVICE_NAME}:80", *arguments,
                      check=False)
    elapsed = time.monotonic() - started
    if result.returncode not in (0, 1):
        raise RuntimeError(f"quorvel-check {' '.join(arguments)} exited {result.returncode}:\n"
                           f"{result.stdout}{result.stderr}")
    return elapsed


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    reason = router_namespaces.skip_reason()
    if reason:
        print(f"skipped: {reason}")
        return 77
    os.environ["PATH"] = os.environ.get("PATH", "") + ":/usr/sbin:/sbin"
    binaries = {"check": [os.path.abspath(os.path.join(build, "bin", "quorvel-check"))],
                "service": os.path.abspath(os.path.join(build, "bin", "quorvel-service"))}
    runs = {"floor (plain check)": (),
            "--diagnose": ("--diagnose",),
            "--diagnose --ipv4-only": ("--diagnose", "--ipv4-only")}
    times = {name: [] for name in runs}
    with tempfile.TemporaryDirectory(prefix="quorvel-bench-") as workdir:
        net = Network([dict(HOME)], binaries, workdir, ipv6=True)
        try:
            timed(net, *runs["--diagnose"])  # warm-up: caches, the router's first answers
            # Interleaved, so that a slow moment of the machine falls on all alike.
            for _ in range(rounds):
                for name, arguments in runs.items():
                    times[name].append(timed(net, *arguments))
        finally:
            net.close()
    floor = statistics.median(times["floor (plain check)"])
    print(f"{rounds} rounds, UDP 8014 not forwarded, IPv4 and IPv6 over miniupnpd")
    for name, measured in times.items():
        median = statistics.median(measured)
        line = (f"{name:24} median {median:5.2f} s  (min {min(measured):.2f}, "
                f"max {max(measured):.2f})  {median / floor:4.1f}x the floor")
        if name != "floor (plain check)":
            line += (f"  {median - floor:+.2f} s over it;  "
                     f"{'within' if median <= GOAL_SECONDS else 'OVER'} {GOAL_SECONDS} s")
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
