#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Three quorvel-service containers behind HAProxy, run with the repository's
deploy/haproxy.cfg (its addresses moved onto this host's loopback, nothing
else changed), while well-behaved clients check without pause, as Quorvel
does: a new connection for each check, the reply read, the datagram awaited.

- Killing one instance mid-load costs at most the checks in flight then.
- A rolling restart (SIGTERM, then start again, one instance after the other)
  costs none, and each instance ends with exit status 0.
- The instances' counters (/metrics while they run, the final counts they log
  when they stop) add up to what the clients saw.

Loopback stands for the internet: the clients are 127.77.W.N addresses, and
each datagram goes back to one of them. Needs root, podman, haproxy and the
image that tests/deploy/build-image.sh builds (built here unless given).
Usage: tests/deploy/fleet-test.py [IMAGE]"""
import os
import random
import resource
import shutil
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PODMAN = ["podman", "--runtime", "runc", "--cgroup-manager=cgroupfs"]
# Straight to the instances, whatever proxy the environment names.
DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))
WORKERS = 24
CHECK_EVERY = 0.15  # s, per worker: about 160 checks a second in all
CHECK_TIMEOUT = 10  # s, for the reply and for the datagram each
REQUEST_SPREAD = 0.1  # s between the request's first and last bytes

passed = failed = 0


def result(ok, what):
    global passed, failed
    if ok:
        passed += 1
        print("ok:", what, flush=True)
    else:
        failed += 1
        print("FAIL:", what, file=sys.stderr, flush=True)


def run(*command, check=True):
    return subprocess.run(command, check=check, capture_output=True, text=True)


class Instance:
    """One container. Its address is the one the configuration names, on loopback."""

    def __init__(self, name, address, image, run_id):
        self.name = name
        self.address = address
        self.container = f"quorvel-fleet-{run_id}-{name}"
        self.image = image

    def arguments(self):
        # As the configuration's own comment starts an instance, the balancer
        # being 127.0.0.1, where HAProxy's connections to loopback come from.
        return ["--listen-proxy", f"{self.address}:8080", "--proxy-from", "127.0.0.1/32",
                "--metrics-listen", f"{self.address}:9814", "--allow-network", "127.0.0.0/8"]

    def create(self):
        limit = run("sh", "-c", "ulimit -Hn").stdout.strip()
        run(*PODMAN, "run", "-d", "--name", self.container, "--network", "host", "--read-only",
            "--cap-drop", "all", "--security-opt", "no-new-privileges",
            "--ulimit", f"nofile={limit}:{limit}", "--ulimit", "nproc=4096:4096",
            self.image, *self.arguments())

    def get(self, path):
        with DIRECT.open(f"http://{self.address}:9814{path}", timeout=2) as reply:
            return reply.read().decode()

    def wait_healthy(self, seconds=20):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                if self.get("/healthz") == "ok\n":
                    return True
            except OSError:
                pass
            time.sleep(0.1)
        return False

    def counts(self):
        """Requests answered with 200 and datagrams sent, from /metrics."""
        text = self.get("/metrics")
        ok = re.search(r'^quorvel_requests_total\{status="200"\} (\d+)$', text, re.M)
        sent = re.search(r"^quorvel_datagrams_sent_total (\d+)$", text, re.M)
        return int(ok.group(1)) if ok else 0, int(sent.group(1))

    def final_counts(self):
        """The counts the instance logged as it stopped last."""
        log = run(*PODMAN, "logs", self.container).stderr
        lines = re.findall(r"final counts: requests (.*); datagrams sent (\d+)", log)
        if not lines:
            return None
        statuses = dict(pair.split("=") for pair in lines[-1][0].split() if "=" in pair)
        return int(statuses.get("200", 0)), int(lines[-1][1])

    def exit_code(self):
        return int(run(*PODMAN, "inspect", "-f", "{{.State.ExitCode}}", self.container).stdout)

    def remove(self):
        run(*PODMAN, "rm", "-f", "-t", "0", self.container, check=False)


class Clients:
    """Well-behaved clients: each worker checks from its own addresses in
    turn, few enough times per address that no rate limit applies."""

    def __init__(self, port):
        self.port = port
        self.checks = []  # (started, ended, ok, what), monotonic seconds
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.running = threading.Event()
        self.running.set()
        self.in_flight = 0
        self.threads = [threading.Thread(target=self.work, args=(w,)) for w in range(WORKERS)]

    def __enter__(self):
        for thread in self.threads:
            thread.start()
        return self

    def __exit__(self, *exception):
        self.stopping.set()
        for thread in self.threads:
            thread.join()

    def work(self, worker):
        udp_port = 30000 + worker
        n = random.randrange(250)
        while not self.stopping.is_set():
            if not self.running.wait(0.1):
                continue
            source = f"127.77.{worker}.{1 + n % 250}"
            n += 1
            with self.lock:
                self.in_flight += 1
            started = time.monotonic()
            ok, what = self.check(source, udp_port)
            with self.lock:
                self.checks.append((started, time.monotonic(), ok, what))
                self.in_flight -= 1
            time.sleep(max(0.0, started + CHECK_EVERY - time.monotonic()))

    def check(self, source, udp_port):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp, \
                socket.socket(socket.AF_INET, socket.SOCK_STREAM) as tcp:
            udp.bind((source, udp_port))
            udp.settimeout(CHECK_TIMEOUT)
            tcp.settimeout(CHECK_TIMEOUT)
            try:
                tcp.bind((source, 0))
                tcp.connect(("127.0.0.1", self.port))
                # The request's end comes a while after its start, as over a
                # slow link: so that many checks are under way at any moment.
                tcp.sendall(f"GET /cgi-bin/brennix.cgi?u=sendudp={udp_port} HTTP/1.1\r\n".encode())
                time.sleep(REQUEST_SPREAD)
                tcp.sendall(b"Host: quorvel\r\nConnection: close\r\n\r\n")
                reply = b""
                while chunk := tcp.recv(4096):
                    reply += chunk
            except OSError as e:
                return False, f"{source}: {e}"
            status = reply.split(b"\r\n", 1)[0].decode(errors="replace")
            if not status.startswith("HTTP/1.1 200 "):
                return False, f"{source}: {status or 'closed without a reply'}"
            try:
                udp.recvfrom(2048)
            except OSError:
                return False, f"{source}: 200 but no datagram"
            return True, ""

    def pause(self):
        """Holds every worker before its next check, once all checks under way have ended."""
        self.running.clear()
        while True:
            with self.lock:
                if self.in_flight == 0:
                    return time.monotonic()
            time.sleep(0.01)

    def resume(self):
        self.running.set()
        return time.monotonic()

    def between(self, start, end):
        with self.lock:
            return [c for c in self.checks if start <= c[0] < end]


def haproxy_config(port):
    """deploy/haproxy.cfg with only its addresses changed: the frontend on
    loopback at `port`, the instances from 10.0.0.N to 127.0.0.N."""
    text = open(os.path.join(REPO, "deploy/haproxy.cfg")).read()
    moved = re.sub(r"^(\s*bind) :80$", rf"\1 127.0.0.1:{port}", text, flags=re.M)
    moved = re.sub(r"^(\s*bind) :::80 v6only$", rf"\1 ::1:{port} v6only", moved, flags=re.M)
    moved = re.sub(r"\b10\.0\.0\.(\d+)\b", r"127.0.0.\1", moved)
    servers = re.findall(r"^\s*server (\S+) (127\.0\.0\.\d+):8080$", moved, re.M)
    return moved, servers


def overlapping(checks, start, end):
    return [c for c in checks if c[0] <= end and c[1] >= start]


def main():
    image = sys.argv[1] if len(sys.argv) > 1 else "localhost/quorvel-service:test"
    if len(sys.argv) <= 1:
        subprocess.run([os.path.join(REPO, "tests/deploy/build-image.sh"), image], check=True)
    run_id = f"{os.getpid()}"
    port = 20000 + random.randrange(20000)
    config, servers = haproxy_config(port)
    work = tempfile.mkdtemp(prefix="quorvel-fleet-")
    config_path = os.path.join(work, "haproxy.cfg")
    with open(config_path, "w") as f:
        f.write(config)
    check = run("haproxy", "-c", "-f", config_path, check=False)
    result(check.returncode == 0 and len(servers) == 3,
           f"deploy/haproxy.cfg on loopback: {len(servers)} instances, haproxy -c: "
           f"{(check.stdout + check.stderr).strip()}")
    instances = [Instance(name, address, image, run_id) for name, address in servers]
    haproxy = None
    try:
        for instance in instances:
            instance.create()
        result(all(i.wait_healthy() for i in instances), "three instances healthy")
        # HAProxy needs two descriptors a connection; where the hard limit
        # cannot hold the configuration's maxconn, -n lowers it.
        limit = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        maxconn = ["-n", str((limit - 100) // 2)] if limit < 2 * 20000 + 100 else []
        log_path = os.path.join(work, "haproxy.log")
        haproxy = subprocess.Popen(["haproxy", "-db", *maxconn, "-f", config_path],
                                   stdout=subprocess.DEVNULL, stderr=open(log_path, "w"))
        listening = False
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                listening = True
                break
            except OSError:
                time.sleep(0.1)
        result(listening and haproxy.poll() is None,
               "HAProxy listening" + ("" if listening else ": " + open(log_path).read()))
        if listening:
            with Clients(port) as clients:
                fleet(clients, instances)
    finally:
        if haproxy:
            haproxy.terminate()
            haproxy.wait()
        for instance in instances:
            if failed:
                print(f"--- {instance.name}'s log (last lines):", file=sys.stderr)
                log = run(*PODMAN, "logs", instance.container, check=False).stderr
                print("\n".join(log.splitlines()[-20:]), file=sys.stderr)
            instance.remove()
        if failed and os.path.exists(os.path.join(work, "haproxy.log")):
            print("--- HAProxy's log:\n" + open(os.path.join(work, "haproxy.log")).read(),
                  file=sys.stderr)
        shutil.rmtree(work, ignore_errors=True)
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


def fleet(clients, instances):
    # Killing one instance mid-load.
    time.sleep(5)
    victim = instances[1]
    kill_started = time.monotonic()
    run(*PODMAN, "kill", "-s", "KILL", victim.container)
    run(*PODMAN, "wait", victim.container)
    kill_ended = time.monotonic()
    time.sleep(3)
    run(*PODMAN, "start", victim.container)
    result(victim.wait_healthy(), f"{victim.name} back after SIGKILL")
    time.sleep(3)
    phase_end = time.monotonic()
    checks = clients.between(0, phase_end)
    in_flight = overlapping(checks, kill_started, kill_ended)
    failures = [c for c in checks if not c[2]]
    stray = [c for c in failures if c not in in_flight]
    print(f"kill: {len(checks)} checks, {len(failures)} failed, "
          f"{len(in_flight)} in flight while {victim.name} was killed")
    result(not stray and len(checks) > 200,
           f"SIGKILL of {victim.name} cost only checks in flight then: "
           f"{len(failures)} failed of {len(in_flight)} in flight"
           + "".join(f"\n  {c[3]} ({c[0] - kill_started:+.2f} s)" for c in stray[:10]))

    # A rolling restart. The instances' counts start from a moment when no
    # check is under way.
    clients.pause()
    before = [i.counts() for i in instances]
    restart_start = clients.resume()
    counted = [(0, 0)] * len(instances)
    for n, instance in enumerate(instances):
        stopping = time.monotonic()
        run(*PODMAN, "stop", "-t", "10", instance.container)
        took = time.monotonic() - stopping
        final = instance.final_counts()
        code = instance.exit_code()
        result(code == 0 and final is not None and took < 8,
               f"{instance.name} stopped on SIGTERM in {took:.1f} s, exit status {code}, "
               f"final counts {final}")
        if final:
            counted[n] = (final[0] - before[n][0], final[1] - before[n][1])
        before[n] = (0, 0)  # the new process counts from zero
        run(*PODMAN, "start", instance.container)
        result(instance.wait_healthy(), f"{instance.name} back after SIGTERM")
        time.sleep(2)
    time.sleep(2)
    clients.pause()
    checks = clients.between(restart_start, float("inf"))
    failures = [c for c in checks if not c[2]]
    print(f"rolling restart: {len(checks)} checks, {len(failures)} failed")
    result(not failures and len(checks) > 200,
           f"rolling restart cost no check: {len(failures)} failed of {len(checks)}"
           + "".join(f"\n  {c[3]}" for c in failures[:10]))

    now = [i.counts() for i in instances]
    per_instance = [(c[0] + n[0], c[1] + n[1]) for c, n in zip(counted, now)]
    answered = sum(p[0] for p in per_instance)
    sent = sum(p[1] for p in per_instance)
    seen = sum(1 for c in checks if c[2])
    result(answered == sent == seen,
           f"the instances' counts add up to what the clients saw: 200s {answered} "
           f"({', '.join(str(p[0]) for p in per_instance)}), datagrams {sent}, "
           f"checks that succeeded {seen}")


if __name__ == "__main__":
    sys.exit(main())
