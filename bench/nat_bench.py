#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Wall time of quorvel-check --nat against the service's STUN endpoint, in
the namespace topology of the NAT tests, against the floor measured in the
same run and networks: coturn's turnutils_stunclient asking a plain STUN
endpoint (the same service, without a second address) for one Binding, a
program's start and one round trip, which no NAT test can do without.

Two routers: one that lets every answer in (a forward of UDP 8014 with
hairpinning), where --nat needs nothing more than round trips, and plain
masquerade, where the answers from the server's other address and port are
filtered and --nat waits for them until it may say so (0.6 s): the seconds
over the floor there are that wait. Each run in a network of its own (the
router's conntrack table remembers every test), the runs interleaved, so
that a slow moment of the machine falls on all alike. Needs root.

Usage: bench/nat_bench.py [BUILD_DIR] [ROUNDS]
"""
import os
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "nat"))
from nat_namespaces import SERVER, RouterNetwork, skip_reason  # noqa: E402

# The goal for the whole test.
GOAL_SECONDS = 1.0
PLAIN_STUN_PORT = 3480
KINDS = {"open_hairpin": "every answer comes in", "masquerade": "the NAT filters answers"}


def timed(net, *command):
    started = time.monotonic()
    result = net.exec("p", *command, check=False)
    elapsed = time.monotonic() - started
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} exited {result.returncode}:\n"
                           f"{result.stdout}{result.stderr}")
    return elapsed


def one_round(kind, service, check, workdir):
    """The floor and --nat, each once, in a fresh network of KIND."""
    net = RouterNetwork(workdir, kind)
    try:
        net.start_service(service)
        # Without --stun-other the endpoint offers no RFC 5780 tests, and
        # coturn's client ends after its Binding.
        net.start("s", [service, "--listen", f"{SERVER}:81", "--metrics-listen", "none",
                        "--stun-listen", f"{SERVER}:{PLAIN_STUN_PORT}"],
                  ready=lambda text: "STUN on" in text, log_name="plain.log")
        floor = timed(net, "turnutils_stunclient", "-p", str(PLAIN_STUN_PORT), SERVER)
        nat = timed(net, check, "--nat", "--stun", SERVER)
    finally:
        net.close()
    return floor, nat


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    os.environ["PATH"] = os.environ.get("PATH", "") + ":/usr/sbin:/sbin"
    reason = skip_reason()
    if reason:
        print(f"skipped: {reason}")
        return 77
    service = os.path.abspath(os.path.join(build, "bin", "quorvel-service"))
    check = os.path.abspath(os.path.join(build, "bin", "quorvel-check"))
    floors, times = [], {kind: [] for kind in KINDS}
    with tempfile.TemporaryDirectory(prefix="quorvel-bench-") as workdir:
        one_round("masquerade", service, check, workdir)  # warm-up: caches
        for _ in range(rounds):
            for kind in KINDS:
                floor, nat = one_round(kind, service, check, workdir)
                floors.append(floor)
                times[kind].append(nat)
    floor = statistics.median(floors)
    print(f"{rounds} rounds, quorvel-check --nat against quorvel-service's STUN endpoint")
    print(f"{'floor (one Binding)':38} median {floor:5.3f} s  (min {min(floors):.3f}, "
          f"max {max(floors):.3f})")
    for kind, measured in times.items():
        median = statistics.median(measured)
        print(f"{'--nat, ' + KINDS[kind]:38} median {median:5.3f} s  (min {min(measured):.3f}, "
              f"max {max(measured):.3f})  {median / floor:5.1f}x the floor  "
              f"{median - floor:+.3f} s over it;  "
              f"{'within' if median <= GOAL_SECONDS else 'OVER'} {GOAL_SECONDS} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
