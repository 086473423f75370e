#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The PCP/NAT-PMP gateway against real routers in network namespaces made
here: miniupnpd (which speaks PCP and NAT-PMP), and a scripted router that
speaks only NAT-PMP. port-control-probe runs on the PC behind the router:

    inet  --  router (miniupnpd, or nat_pmp_only_router.py)  --  pc

Each case builds its own namespaces and removes them again. Exits 77
(skipped) where namespaces, nftables or miniupnpd are not available.

Usage: port_control_namespaces.py PORT_CONTROL_PROBE [CASE...]
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
# miniupnpd refuses a reserved external address, so the simulated internet
# takes a public block; no interface in these namespaces leads anywhere else.
INTERNET = "11.80.16"
WAN = f"{INTERNET}.2"
LAN = "192.168.81"
ROUTER = f"{LAN}.1"
PC = f"{LAN}.2"
LIMIT_MS = 3000
LEASE = 600
COMMAND_LIMIT = 60
HERE = os.path.dirname(os.path.abspath(__file__))

# The namespace plumbing and the router's ruleset are the diagnosis test's own.
sys.path.insert(0, HERE)
from router_namespaces import inside, router_ruleset, run, skip_reason  # noqa: E402


class Network:
    """inet -- router -- pc, with miniupnpd or the scripted NAT-PMP router."""

    def __init__(self, router, workdir):
        self.tag = f"qp{os.getpid() % 100000}"
        self.workdir = workdir
        self.namespaces = []
        self.processes = []
        self.router_output = None
        try:
            self._build(router)
        except BaseException:
            self.close()
            raise

    def ns(self, name):
        return f"{self.tag}{name}"

    def exec(self, name, *command, **kwargs):
        return run(*inside(self.ns(name)), *command, **kwargs)

    def _link(self, left, left_address, right, right_address):
        a, b = f"{self.tag}{left}{right}", f"{self.tag}{right}{left}"
        run("ip", "link", "add", a, "type", "veth", "peer", "name", b)
        for end, name, address in ((a, left, left_address), (b, right, right_address)):
            run("ip", "link", "set", end, "netns", self.ns(name))
            self.exec(name, "ip", "addr", "add", f"{address}/24", "dev", end)
            self.exec(name, "ip", "link", "set", end, "up")
        return a, b

    def _build(self, router):
        for name in ("i", "r", "p"):
            run("ip", "netns", "add", self.ns(name))
            self.namespaces.append(name)
            self.exec(name, "ip", "link", "set", "lo", "up")
        _, wan = self._link("i", f"{INTERNET}.1", "r", WAN)
        lan, _ = self._link("r", ROUTER, "p", PC)
        self.exec("r", "ip", "route", "add", "default", "via", f"{INTERNET}.1")
        self.exec("r", "sysctl", "-qw", "net.ipv4.ip_forward=1")
        self.exec("p", "ip", "route", "add", "default", "via", ROUTER)
        self.exec("r", "nft", "-f", "-", input=router_ruleset(wan, lan))
        if router == "miniupnpd":
            self._start_miniupnpd(wan, lan)
        elif router == "nat-pmp-only":
            self._start_nat_pmp_only_router()

    def _start_miniupnpd(self, wan, lan):
        conf = os.path.join(self.workdir, "miniupnpd.conf")
        with open(conf, "w") as f:
            # enable_natpmp turns on PCP as well in miniupnpd 2.3.
            f.write(f"""ext_ifname={wan}
listening_ip={lan}
enable_upnp=yes
enable_natpmp=yes
secure_mode=yes
system_uptime=yes
lease_file={self.workdir}/leases
uuid=51a7c0de-8014-4c4c-9a9a-000000000100
upnp_table_name=filter
upnp_nat_table_name=filter
allow 1024-65535 {LAN}.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
""")
        log = open(os.path.join(self.workdir, "miniupnpd.log"), "w+")
        process = subprocess.Popen(
            [*inside(self.ns("r")), "miniupnpd", "-d", "-f", conf,
             "-P", os.path.join(self.workdir, "miniupnpd.pid")],
            stdout=log, stderr=subprocess.STDOUT)
        self.processes.append(process)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            log.seek(0)
            text = log.read()
            if "HTTP listening on port" in text and "Listening for NAT-PMP" in text:
                return
            if process.poll() is not None:
                break
            time.sleep(0.05)
        log.seek(0)
        raise RuntimeError(f"miniupnpd did not start:\n{log.read()}")

    def _start_nat_pmp_only_router(self):
        process = subprocess.Popen(
            [*inside(self.ns("r")), sys.executable,
             os.path.join(HERE, "nat_pmp_only_router.py"), ROUTER, WAN],
            stdout=subprocess.PIPE, text=True)
        self.processes.append(process)
        self.router_output = process.stdout
        if process.stdout.readline().strip() != "ready":
            raise RuntimeError("the NAT-PMP-only router did not start")

    def router_requests(self):
        """The requests the scripted router saw, once it has been stopped."""
        self.processes[0].terminate()
        return [bytes.fromhex(line.strip()) for line in self.router_output if line.strip()]

    def probe(self, probe_binary, flags=(), while_mapped=None):
        """Runs the probe on the PC: its steps by name, and what
        `while_mapped` returned between adding and removing."""
        command = [*inside(self.ns("p")), probe_binary, *flags]
        command += [str(LIMIT_MS), str(LEASE)]
        process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            steps = {}
            seen = None
            for line in process.stdout:
                step = json.loads(line)
                steps[step["step"]] = step
                if step["step"] == "add":
                    seen = while_mapped() if while_mapped else None
                    process.stdin.write("\n")
                    process.stdin.flush()
            process.wait(timeout=COMMAND_LIMIT)
            return steps, seen
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()

    def udp_mappings(self):
        """The router's UDP mappings as UPnP lists them: {external port: client}."""
        listing = self.exec("p", "upnpc", "-l").stdout
        mappings = {}
        for line in listing.splitlines():
            parts = line.split()
            if len(parts) >= 3 and parts[1] == "UDP" and "->" in parts[2]:
                external, client = parts[2].split("->")
                mappings[int(external)] = client
        return mappings

    def close(self):
        for process in self.processes:
            process.terminate()
        for process in self.processes:
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        for name in reversed(self.namespaces):
            run("ip", "netns", "del", self.ns(name), check=False)


def upnp_mapping(net, port, client):
    # upnpc names the client itself only from the PC; another device's is
    # added from the router's own LAN address.
    where = "p" if client == PC else "r"
    net.exec(where, "upnpc", "-m", PC if where == "p" else ROUTER, "-e", "someone else's",
             "-a", client, str(port), "8014", "UDP", "3600")


def expect(condition, what):
    if not condition:
        raise AssertionError(what)


def pcp_maps_and_unmaps(net, probe):
    steps, during = net.probe(probe, ["--upnp"], while_mapped=net.udp_mappings)
    found, added, removed = steps["discover"], steps["add"], steps["remove"]
    expect(steps["upnp"]["mapping"] == "none", f"UPnP listed: {steps['upnp']}")
    expect(found["answered"] and found["protocol"] == "PCP", f"PCP answered: {found}")
    expect(found["router"] == ROUTER and found["lanAddress"] == PC, f"router and PC: {found}")
    expect(found["externalAddress"] == WAN, f"external address: {found}")
    expect(added["done"] and added["protocol"] == "PCP" and added["externalPort"] == 8014,
           f"added: {added}")
    expect(during == {8014: f"{PC}:8014"}, f"on the router while mapped: {during}")
    expect(not added["mayHaveExistedBefore"], f"UPnP vouched for a free 8014: {added}")
    expect(removed["done"] and removed["detail"] == "removed", f"removed: {removed}")
    expect(net.udp_mappings() == {}, f"left on the router: {net.udp_mappings()}")
    return f"PCP mapped 8014 in {added['seconds']:.2f} s and removed it"


def pcp_leaves_what_may_have_been_there(net, probe):
    """The PC's own mapping: PCP hands it back as if new, and must not delete it."""
    upnp_mapping(net, 8014, PC)
    steps, _ = net.probe(probe, ["--upnp"])
    added, removed = steps["add"], steps["remove"]
    expect(steps["upnp"]["mapping"] == "to this PC", f"UPnP listed: {steps['upnp']}")
    expect(added["done"] and added["mayHaveExistedBefore"], f"added: {added}")
    expect(not removed["done"] and removed["leftInPlace"], f"removed: {removed}")
    expect(net.udp_mappings() == {8014: f"{PC}:8014"}, f"on the router: {net.udp_mappings()}")
    return removed["detail"]


def pcp_leaves_it_unless_told(net, probe):
    """Without UPnP's listing, nothing vouches that 8014 was free."""
    steps, _ = net.probe(probe)
    added, removed = steps["add"], steps["remove"]
    expect(added["done"] and added["mayHaveExistedBefore"], f"added: {added}")
    expect(removed["leftInPlace"], f"removed: {removed}")
    expect(net.udp_mappings() == {8014: f"{PC}:8014"}, f"on the router: {net.udp_mappings()}")
    return removed["detail"]


def pcp_reports_another_external_port(net, probe):
    """Another device holds 8014: the router grants another port. UPnP
    vouched for 8014 only, so that mapping may be an older one of this PC's
    and stays; the other device's is never touched."""
    upnp_mapping(net, 8014, ROUTER)
    steps, during = net.probe(probe, ["--free-before"], while_mapped=net.udp_mappings)
    added, removed = steps["add"], steps["remove"]
    granted = added["externalPort"]
    expect(added["done"] and granted not in (0, 8014) and "another device" in added["detail"]
           and added["mayHaveExistedBefore"], f"added: {added}")
    expect(during == {8014: f"{ROUTER}:8014", granted: f"{PC}:8014"},
           f"on the router while mapped: {during}")
    expect(removed["leftInPlace"], f"removed: {removed}")
    expect(net.udp_mappings() == {8014: f"{ROUTER}:8014", granted: f"{PC}:8014"},
           f"on the router: {net.udp_mappings()}")
    return added["detail"]


def nat_pmp_when_pcp_is_refused(net, probe):
    steps, _ = net.probe(probe, ["--free-before"])
    found, added, removed = steps["discover"], steps["add"], steps["remove"]
    expect(found["answered"] and found["protocol"] == "NAT-PMP", f"discover: {found}")
    expect(found["externalAddress"] == WAN, f"external address: {found}")
    expect(added["done"] and added["protocol"] == "NAT-PMP" and added["externalPort"] == 8014,
           f"added: {added}")
    expect(removed["done"], f"removed: {removed}")
    requests = net.router_requests()
    expect([r[:2] for r in requests] == [b"\x02\x00", b"\x00\x00", b"\x00\x01", b"\x00\x01"],
           f"requests: {[r.hex() for r in requests]}")
    expect(requests[3] == bytes.fromhex("000100001f4e000000000000"), f"deletion: {requests[3].hex()}")
    return "PCP refused with NAT-PMP's unsupported version; mapped and removed over NAT-PMP"


def nothing_answers(net, probe):
    steps, _ = net.probe(probe)
    found = steps["discover"]
    expect(not found["answered"] and found["failure"].startswith("no answer from"),
           f"discover: {found}")
    expect(LIMIT_MS / 1000 <= found["seconds"] < LIMIT_MS / 1000 + 0.5, f"waited {found['seconds']} s")
    return f"{found['failure']} after {found['seconds']:.2f} s"


CASES = [
    ("pcp_maps_and_unmaps", "miniupnpd", pcp_maps_and_unmaps),
    ("pcp_leaves_what_may_have_been_there", "miniupnpd", pcp_leaves_what_may_have_been_there),
    ("pcp_leaves_it_unless_told", "miniupnpd", pcp_leaves_it_unless_told),
    ("pcp_reports_another_external_port", "miniupnpd", pcp_reports_another_external_port),
    ("nat_pmp_when_pcp_is_refused", "nat-pmp-only", nat_pmp_when_pcp_is_refused),
    ("nothing_answers", None, nothing_answers),
]


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    os.environ["PATH"] = os.environ.get("PATH", "") + ":/usr/sbin:/sbin"
    # CTest's timeout ends the script with SIGTERM: the namespaces still go.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    probe = os.path.abspath(sys.argv[1])
    reason = skip_reason()
    if reason:
        print(f"skipped: {reason}")
        return SKIP
    wanted = sys.argv[2:]
    failed = 0
    for name, router, case in CASES:
        if wanted and name not in wanted:
            continue
        with tempfile.TemporaryDirectory(prefix="quorvel-pcp-") as workdir:
            net = None
            try:
                net = Network(router, workdir)
                print(f"ok   {name}: {case(net, probe)}")
            except Exception as error:  # one case's failure must not stop the others
                failed += 1
                log = os.path.join(workdir, "miniupnpd.log")
                tail = "".join(open(log).readlines()[-15:]) if os.path.exists(log) else ""
                print(f"FAIL {name}: {error}\n{tail}")
            finally:
                if net:
                    net.close()
        sys.stdout.flush()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
