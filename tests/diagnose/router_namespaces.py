#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""quorvel-check --diagnose against real routers: miniupnpd (UPnP IGD, and
PCP with NAT-PMP) in network namespaces made here, with the bundled test
service on the internet side and quorvel-check on a PC behind the router.

    inet (service)  --  [carrier NAT]  --  router (miniupnpd)  --  pc

Every case builds its own namespaces and removes them again. Exits 77
(skipped) where namespaces, nftables or miniupnpd are not available, and
when a case could not run here (the others passing).

Usage: router_namespaces.py [--wine WINE_RUN PREFIX SEND_CONSOLE_EVENT]
                           QUORVEL_CHECK QUORVEL_SERVICE DENY_TCP_CONNECT [CASE...]
       router_namespaces.py --list      (the cases' names, one a line)

With --wine, QUORVEL_CHECK is quorvel-check.exe, run on the PC under Wine
(through WINE_RUN, scripts/wine-run.sh) in PREFIX, the test's own: the same
cases, the same expectations. The stop signals reach it as the console's
events do (send_console_event.exe).
"""
import ipaddress
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
# miniupnpd refuses reserved external addresses, the documentation ranges
# included, so the simulated internet takes a public block. Nothing routes out
# of these namespaces: no interface in them leads anywhere else.
INTERNET = "11.80.14"
SERVICE = f"{INTERNET}.1"
STUN_OTHER = f"{INTERNET}.3"
CARRIER_SIDE_PUBLIC = "11.80.15"
CARRIER_SIDE_SHARED = "100.64.8"
OWN_MODEM_SIDE = "192.168.1"
# DS-Lite's IPv4-in-IPv6 tunnel: the home router's end is 192.0.0.2 (the
# lab gives the segment a /24; the real one is 192.0.0.0/29).
DS_LITE_SIDE = "192.0.0"
NEIGHBOUR_WAN = "11.80.16"
# A VPN provider on the internet: its server (and exit) at VPN_SERVER, its
# tunnel's network inside.
VPN_EXIT_SIDE = "11.80.17"
VPN_SERVER = f"{VPN_EXIT_SIDE}.2"
VPN_PORT = 1194
VPN_TUNNEL = "10.8.0"
LAN = "192.168.80"
PC = f"{LAN}.2"
NEIGHBOUR = f"{LAN}.3"
COMMAND_LIMIT = 60
# IPv6 cases: the documentation prefix, one /64 per segment, no NAT; the
# service is found by name through a hosts file of the PC's namespace.
V6_INTERNET = "2001:db8:14"
# IPv6 for the VPN provider: its link to the internet, and the prefix it
# gives its clients inside the tunnel.
VPN_V6_LINK = "2001:db8:98"
VPN_V6 = "2001:db8:99"
V6_SERVICE = f"{V6_INTERNET}::1"
SERVICE_NAME = "service.quorvel.test"


def threads_of(pid):
    """Where each thread of a process that overran its limit waits, for the
    failure's message: the kernel's view of each, then gdb's."""
    lines = []
    for task in sorted(os.listdir(f"/proc/{pid}/task")):
        try:
            with open(f"/proc/{pid}/task/{task}/stat") as stat, \
                 open(f"/proc/{pid}/task/{task}/stack") as stack:
                lines.append(f"task {task} state {stat.read().split(')')[-1].split()[0]}: "
                             + " < ".join(line.split()[-1] for line in stack.read().splitlines()[:6]))
        except OSError:
            pass
    if shutil.which("gdb"):
        try:
            dump = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt 20"],
                                  capture_output=True, text=True, timeout=15, check=False)
            lines += [line for line in dump.stdout.splitlines() if line.startswith(("#", "Thread"))]
        except subprocess.TimeoutExpired:
            lines.append("(gdb could not stop it within 15 s)")
    return "\n".join(lines)


def run(*command, check=True, timeout=COMMAND_LIMIT, input=None, **kwargs):
    process = subprocess.Popen(command, stdin=subprocess.PIPE if input is not None else None,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)
    try:
        stdout, stderr = process.communicate(input, timeout=timeout)
    except subprocess.TimeoutExpired:
        stacks = threads_of(process.pid)
        process.kill()
        stdout, stderr = process.communicate()
        raise RuntimeError(f"{' '.join(command)} overran {timeout} s; its threads:\n{stacks}\n"
                           f"its output:\n{stdout}{stderr}") from None
    result = subprocess.CompletedProcess(command, process.returncode, stdout, stderr)
    if check and result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)}: {result.returncode}\n{result.stdout}{result.stderr}")
    return result


def inside(namespace):
    """The command prefix that runs a program in a named network namespace.
    nsenter joins the network namespace alone; `ip netns exec` makes a mount
    namespace besides, to lay /etc/netns/NAME over /etc, and freeing that at
    the program's exit waits for an expedited RCU grace period, which took
    over a minute on a loaded machine while other namespaces came and went.
    So `ip netns exec` only where the namespace has files of its own."""
    if os.path.isdir(os.path.join("/etc/netns", namespace)):
        return ["ip", "netns", "exec", namespace]
    return ["nsenter", f"--net=/run/netns/{namespace}"]


def skip_reason():
    if os.geteuid() != 0:
        return "needs root for network namespaces"
    for tool in ("ip", "nft", "miniupnpd", "upnpc"):
        if not shutil.which(tool):
            return f"{tool} is not installed (scripts/install-deps.sh installs it)"
    probe = f"qvprobe{os.getpid()}"
    if run("ip", "netns", "add", probe, check=False).returncode != 0:
        return "cannot create network namespaces here"
    try:
        if run("ip", "netns", "exec", probe, "nft", "list", "ruleset", check=False).returncode:
            return "nftables does not work inside a network namespace here"
    finally:
        run("ip", "netns", "del", probe, check=False)
    return None


def router_ruleset(wan, lan):
    """The chains miniupnpd adds its rules to (as its nft_init.sh makes them),
    a forward policy that drops what no rule lets through, and masquerading."""
    return f"""
table inet filter {{
  chain forward {{
    type filter hook forward priority 0; policy drop;
    ct state established,related accept
    iifname "{lan}" oifname "{wan}" accept
    jump miniupnpd
  }}
  chain miniupnpd {{
  }}
  chain prerouting {{
    type nat hook prerouting priority -100; policy accept;
    jump prerouting_miniupnpd
  }}
  chain postrouting {{
    type nat hook postrouting priority 100; policy accept;
    jump postrouting_miniupnpd
    oifname "{wan}" masquerade
  }}
  chain prerouting_miniupnpd {{
  }}
  chain postrouting_miniupnpd {{
  }}
}}
"""


class Network:
    """The namespaces of one case. `routers` lists the NAT routers from the
    internet side to the PC: each a dict with the WAN prefix it sits in and
    the protocols its miniupnpd speaks (none: a plain NAT)."""

    def __init__(self, routers, binaries, workdir, neighbour=False, service_arguments=(),
                 ipv6=False, stun=False):
        self.service_arguments = list(service_arguments)
        self.stun = stun
        self.ipv6 = ipv6
        self.hosts_folders = []
        self.neighbour = neighbour
        self.tag = f"qv{os.getpid() % 100000}"
        self.binaries = binaries
        self.workdir = workdir
        self.namespaces = []
        self.processes = []
        self.routers = []
        try:
            self._build(routers)
        except BaseException:
            self.close()
            raise

    def ns(self, name):
        return f"{self.tag}{name}"

    def exec(self, name, *command, **kwargs):
        return run(*inside(self.ns(name)), *command, **kwargs)

    def _namespace(self, name):
        run("ip", "netns", "add", self.ns(name))
        self.namespaces.append(name)
        self.exec(name, "ip", "link", "set", "lo", "up")

    def _link(self, left, left_address, right, right_address):
        a, b = f"{self.tag}{left}{right}", f"{self.tag}{right}{left}"
        run("ip", "link", "add", a, "type", "veth", "peer", "name", b)
        for end, name, address in ((a, left, left_address), (b, right, right_address)):
            run("ip", "link", "set", end, "netns", self.ns(name))
            self.exec(name, "ip", "addr", "add", f"{address}/24", "dev", end)
            self.exec(name, "ip", "link", "set", end, "up")
        return a, b

    def _build(self, routers):
        self._namespace("i")
        upstream, upstream_prefix = "i", INTERNET
        upstream_address = SERVICE
        for index, router in enumerate(routers):
            name = f"r{index}"
            self._namespace(name)
            inner_prefix = router.get("lan", LAN)
            wan_address = f"{upstream_prefix}.2"
            _, wan = self._link(upstream, upstream_address, name, wan_address)
            self.exec(name, "ip", "route", "add", "default", "via", upstream_address)
            self.exec(name, "sysctl", "-qw", "net.ipv4.ip_forward=1")
            router["wan"], router["name"], router["wan_address"] = wan, name, wan_address
            router["lan_address"] = f"{inner_prefix}.1"
            self.routers.append(router)
            upstream, upstream_prefix, upstream_address = name, inner_prefix, f"{inner_prefix}.1"
        self._namespace("p")
        _, pc_side = self._link(upstream, upstream_address, "p", PC)
        self.exec("p", "ip", "route", "add", "default", "via", upstream_address)
        for index, router in enumerate(self.routers):
            lan = f"{self.tag}r{index}" + ("p" if index == len(self.routers) - 1 else f"r{index + 1}")
            router["lan"] = lan
            self.exec(router["name"], "nft", "-f", "-", input=router_ruleset(router["wan"], lan))
        if self.ipv6:
            self._add_ipv6()
        for router in self.routers:
            if router.get("scripted"):
                self._start_scripted_router(router)
            # Beside a scripted UPnP service, miniupnpd serves PCP alone.
            if router.get("protocols"):
                self._start_miniupnpd(router)
        if self.neighbour:
            self._add_neighbour_router()
        self._start_service()

    def _add_ipv6(self):
        """Global IPv6 addresses on every segment, from the service through
        the routers to the PC, routed without NAT. Segment k joins node k
        (::1) and node k + 1 (::2); the internet is segment 0."""
        nodes = ["i"] + [router["name"] for router in self.routers] + ["p"]
        prefixes = [V6_INTERNET] + [f"2001:db8:{80 + k}" for k in range(len(self.routers))]
        for k, prefix in enumerate(prefixes):
            upper, lower = nodes[k], nodes[k + 1]
            for node, other, host in ((upper, lower, 1), (lower, upper, 2)):
                self.exec(node, "ip", "-6", "addr", "add", f"{prefix}::{host}/64",
                          "dev", f"{self.tag}{node}{other}", "nodad")
            self.exec(lower, "ip", "-6", "route", "add", "default", "via", f"{prefix}::1")
            for further in prefixes[k + 1:]:
                self.exec(upper, "ip", "-6", "route", "add", f"{further}::/64", "via", f"{prefix}::2")
        for router in self.routers:
            self.exec(router["name"], "sysctl", "-qw", "net.ipv6.conf.all.forwarding=1")
            # A provider's box forwards IPv6 as it comes; only the home router has a firewall.
            if not router.get("protocols") and not router.get("scripted"):
                self.exec(router["name"], "nft", "add", "rule", "inet", "filter", "forward",
                          "meta", "nfproto", "ipv6", "accept")
            # No NAT on IPv6: the masquerading rule is for IPv4 alone.
            self.exec(router["name"], "nft", "insert", "rule", "inet", "filter", "postrouting",
                      "meta", "nfproto", "ipv6", "accept")
        self.pc_ipv6 = f"{prefixes[-1]}::2"
        # The service refuses documentation addresses unless told otherwise.
        self.service_arguments += ["--listen", f"[{V6_SERVICE}]:80",
                                   "--allow-network", "2001:db8::/32"]
        self.name_service(SERVICE, V6_SERVICE)

    def name_service(self, *addresses):
        """The service's name in the PC's namespace: `ip netns exec` puts
        /etc/netns/NAME/hosts in place of /etc/hosts."""
        for laid_over in ("/etc/hosts", "/etc/nsswitch.conf"):
            if not os.path.exists(laid_over):
                raise RuntimeError(f"{laid_over} is missing: ip netns exec can lay the namespace's "
                                   "own file only over an existing one")
        folder = os.path.join("/etc/netns", self.ns("p"))
        os.makedirs(folder, exist_ok=True)
        self.hosts_folders.append(folder)
        with open(os.path.join(folder, "hosts"), "w") as f:
            f.write("127.0.0.1 localhost\n" +
                    "".join(f"{address} {SERVICE_NAME}\n" for address in addresses))
        # The hosts file alone answers, as a DNS server would: a name without
        # an IPv6 address is "no such address", not "no server answered".
        with open(os.path.join(folder, "nsswitch.conf"), "w") as f:
            f.write("passwd: files\ngroup: files\nshadow: files\nhosts: files\n")

    def open_ipv6_port_on_router(self, router=-1):
        """The user's own rule in the router's IPv6 firewall: UDP 8014 to the PC."""
        self.exec(self.routers[router]["name"], "nft", "insert", "rule", "inet", "filter",
                  "forward", "ip6", "daddr", self.pc_ipv6, "udp", "dport", "8014", "accept")

    def pinholes(self, router=-1):
        """miniupnpd's IPv6 pinholes: the rules in its chain that name an IPv6 address."""
        chain = self.exec(self.routers[router]["name"], "nft", "list", "chain", "inet", "filter",
                          "miniupnpd").stdout
        return [line.strip() for line in chain.splitlines() if "@nh,192,128" in line]

    def _start_miniupnpd(self, router):
        name = router["name"]
        conf = os.path.join(self.workdir, f"miniupnpd-{name}.conf")
        with open(conf, "w") as f:
            f.write(f"""ext_ifname={router['wan']}
listening_ip={router['lan']}
enable_upnp={'yes' if 'upnp' in router['protocols'] else 'no'}
enable_natpmp={'yes' if 'natpmp' in router['protocols'] else 'no'}
secure_mode=yes
system_uptime=yes
lease_file={self.workdir}/leases-{name}
uuid=51a7c0de-8014-4c4c-9a9a-00000000000{len(self.processes)}
upnp_table_name=filter
upnp_nat_table_name=filter
{f"deny 0-65535 {PC}/32 0-65535" if router.get("deny_pc") else ""}
allow 1024-65535 {router['lan_address'].rsplit('.', 1)[0]}.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
""")
        log = open(os.path.join(self.workdir, f"miniupnpd-{name}.log"), "w+")
        process = subprocess.Popen(
            [*inside(self.ns(name)), "miniupnpd", "-d", "-f", conf,
             "-P", os.path.join(self.workdir, f"miniupnpd-{name}.pid")],
            stdout=log, stderr=subprocess.STDOUT)
        self.processes.append(process)
        wanted = ["HTTP listening on port"] if "upnp" in router["protocols"] else []
        if "natpmp" in router["protocols"]:
            wanted.append("Listening for NAT-PMP")
        self._wait_for_log(log, wanted, process, "miniupnpd")

    def _start_scripted_router(self, router):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scripted_router.py")
        self.scripted_state = os.path.join(self.workdir, "scripted-mappings.json")
        process = subprocess.Popen(
            [*inside(self.ns(router["name"])), sys.executable, script,
             router["scripted"], router["lan_address"], router["wan_address"], PC,
             self.scripted_state], stdout=subprocess.PIPE, text=True)
        self.processes.append(process)
        if process.stdout.readline().strip() != "ready":
            raise RuntimeError("the scripted router did not start")

    def scripted_mappings(self, settle=0):
        time.sleep(settle)  # an add the router answers late lands only then
        with open(self.scripted_state) as f:
            return json.load(f)

    def _add_neighbour_router(self):
        """A second UPnP router on the PC's segment that is not its gateway:
        the PC's link becomes a bridge that both routers plug into."""
        self.exec("p", "ip", "link", "add", "br0", "type", "bridge")
        pc_side = f"{self.tag}p{self.routers[-1]['name']}"
        self.exec("p", "ip", "addr", "del", f"{PC}/24", "dev", pc_side)
        self.exec("p", "ip", "link", "set", pc_side, "master", "br0")
        self.exec("p", "ip", "addr", "add", f"{PC}/24", "dev", "br0")
        self.exec("p", "ip", "link", "set", "br0", "up")
        self.exec("p", "ip", "route", "replace", "default", "via", self.routers[-1]["lan_address"])
        self._namespace("x")
        _, wan = self._link("i", f"{NEIGHBOUR_WAN}.1", "x", f"{NEIGHBOUR_WAN}.2")
        self.exec("x", "ip", "route", "add", "default", "via", f"{NEIGHBOUR_WAN}.1")
        self.exec("x", "sysctl", "-qw", "net.ipv4.ip_forward=1")
        lan, bridge_side = f"{self.tag}xp", f"{self.tag}px"
        run("ip", "link", "add", lan, "type", "veth", "peer", "name", bridge_side)
        run("ip", "link", "set", lan, "netns", self.ns("x"))
        run("ip", "link", "set", bridge_side, "netns", self.ns("p"))
        self.exec("p", "ip", "link", "set", bridge_side, "master", "br0")
        self.exec("p", "ip", "link", "set", bridge_side, "up")
        self.exec("x", "ip", "addr", "add", f"{NEIGHBOUR}/24", "dev", lan)
        self.exec("x", "ip", "link", "set", lan, "up")
        neighbour = {"name": "x", "wan": wan, "lan": lan, "lan_address": NEIGHBOUR,
                     "protocols": ("upnp",)}
        self.exec("x", "nft", "-f", "-", input=router_ruleset(wan, lan))
        self._start_miniupnpd(neighbour)

    def _start_service(self):
        log = open(os.path.join(self.workdir, "service.log"), "w+")
        if self.stun:
            # RFC 5780's tests need the service's second address.
            self.exec("i", "ip", "addr", "add", f"{STUN_OTHER}/24", "dev", f"{self.tag}ir0")
            self.service_arguments += ["--stun-listen", f"{SERVICE}:3478", "--stun-other", STUN_OTHER]
        process = subprocess.Popen(
            [*inside(self.ns("i")), self.binaries["service"], "--listen",
             f"{SERVICE}:80", "--rate", "100000", "--burst", "1000", *self.service_arguments],
            stdout=subprocess.DEVNULL, stderr=log)
        self.processes.append(process)
        self._wait_for_log(log, ["listening on"], process, "quorvel-service")

    @staticmethod
    def _wait_for_log(log, wanted, process, what):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            log.seek(0)
            text = log.read()
            if all(part in text for part in wanted):
                return
            if process.poll() is not None:
                raise RuntimeError(f"{what} ended at start:\n{text}")
            time.sleep(0.05)
        log.seek(0)
        raise RuntimeError(f"{what} did not start:\n{log.read()}")

    def check(self, *arguments, wrapper=()):
        started = time.monotonic()
        result = self.exec("p", *wrapper, *self.binaries["check"], "--diagnose", "--json",
                           "--service", f"{SERVICE}:80", *arguments, check=False)
        elapsed = time.monotonic() - started
        if wrapper and result.returncode == SKIP:  # the wrapper could not run here
            return SKIP, {}, elapsed
        try:
            report = json.loads(result.stdout)
        except json.JSONDecodeError:
            raise RuntimeError(f"not JSON (exit {result.returncode}):\n{result.stdout}{result.stderr}")
        return result.returncode, report, elapsed

    def upnp_mappings(self, protocol="UDP"):
        """The router's mappings of PROTOCOL as UPnP lists them: {external
        port: client}."""
        listing = self.exec("p", "upnpc", "-l").stdout
        mappings = {}
        for line in listing.splitlines():
            parts = line.split()
            if len(parts) >= 3 and parts[1] == protocol and "->" in parts[2]:
                external, client = parts[2].split("->")
                mappings[int(external)] = client
        return mappings

    def nat_rules(self, router=0):
        return self.exec(self.routers[router]["name"], "nft", "list", "chain", "inet", "filter",
                         "prerouting_miniupnpd").stdout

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
        for folder in self.hosts_folders:
            shutil.rmtree(folder, ignore_errors=True)


def add_upnp_mapping(net, port, client=PC, protocol="UDP"):
    net.exec("p", "upnpc", "-e", "quorvel test", "-a", client, str(port), str(port), protocol, "3600")


def drop_udp_8014_on_pc(net):
    net.exec("p", "nft", "-f", "-", input="""
table inet pcfirewall {
  chain input {
    type filter hook input priority 0; policy accept;
    udp dport 8014 drop
  }
}
""")


def drop_udp_8014_on_the_router(net, router=-1):
    """The router's own firewall drops incoming UDP 8014, mapping or not."""
    net.exec(net.routers[router]["name"], "nft", "insert", "rule", "inet", "filter", "forward",
             "iifname", net.routers[router]["wan"], "udp", "dport", "8014", "drop")


def tcp_check(net, port, *arguments):
    """quorvel-check --tcp on the PC: the exit status and the JSON report."""
    result = net.exec("p", *net.binaries["check"], "--json", "--tcp", "--port", str(port),
                      "--service", f"{SERVICE}:80", *arguments, check=False)
    return result.returncode, result.stdout + result.stderr


def plain_check(net, *arguments):
    """quorvel-check without --diagnose on the PC: the exit status and its JSON."""
    result = net.exec("p", *net.binaries["check"], "--json", "--service", f"{SERVICE}:80",
                      *arguments, check=False)
    try:
        return result.returncode, json.loads(result.stdout)
    except json.JSONDecodeError:
        raise RuntimeError(f"not JSON (exit {result.returncode}):\n{result.stdout}{result.stderr}")


def forward_27015_with_hairpin(net):
    """A forward of UDP 27015 that the router also applies to what its own
    network sends to its public address, sent on with the router's address
    so that the answer comes back through it."""
    add_upnp_mapping(net, 27015)
    router = net.routers[-1]
    for chain, rule in (
            ("prerouting", f"iifname {router['lan']} ip daddr {router['wan_address']} "
                           f"udp dport 27015 dnat ip to {PC}:27015"),
            ("postrouting", f"iifname {router['lan']} oifname {router['lan']} "
                            "ct status dnat masquerade"),
            ("forward", f"iifname {router['lan']} oifname {router['lan']} ct status dnat accept")):
        net.exec(router["name"], "nft", "insert", "rule", "inet", "filter", chain, *rule.split())


def random_ports_on(net, router):
    """The router's NAT picks a random public port for every new destination."""
    name, wan = net.routers[router]["name"], net.routers[router]["wan"]
    net.exec(name, "nft", "flush", "chain", "inet", "filter", "postrouting")
    net.exec(name, "nft", "add", "rule", "inet", "filter", "postrouting", "jump",
             "postrouting_miniupnpd")
    net.exec(name, "nft", "add", "rule", "inet", "filter", "postrouting", "oifname", wan,
             "masquerade", "fully-random")


def forward_27015_and_27017(net):
    add_upnp_mapping(net, 27015)
    add_upnp_mapping(net, 27017)


def hold_port_8014(net):
    holder = subprocess.Popen(
        [*inside(net.ns("p")), sys.executable, "-c",
         "import socket,sys,time; s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM); "
         "s.bind(('0.0.0.0',8014)); print('held',flush=True); time.sleep(60)"],
        stdout=subprocess.PIPE, text=True)
    holder.stdout.readline()
    net.processes.append(holder)
    net.port_holder = holder.pid


def lease_seconds_left(net, port, router=0):
    """How long miniupnpd keeps its UDP mapping of `port`, from its lease
    file (PROTO:PORT:CLIENT:PORT:EXPIRY:DESCRIPTION), or None without one."""
    path = os.path.join(net.workdir, f"leases-{net.routers[router]['name']}")
    if not os.path.exists(path):
        return None
    for line in open(path):
        parts = line.strip().split(":")
        if parts[:2] == ["UDP", str(port)]:
            return int(parts[4]) - time.time()
    return None


def nat_pmp_map(net, namespace, source, lifetime):
    """Asks the router for UDP 8014 -> SOURCE:8014 over NAT-PMP, as a client
    at SOURCE does; returns the public port granted."""
    script = f"""
import socket, struct
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("{source}", 0))
s.settimeout(2)
s.sendto(struct.pack("!BBHHHI", 0, 1, 0, 8014, 8014, {lifetime}), ("{LAN}.1", 5351))
reply = s.recv(16)
print(struct.unpack("!BBHIHHI", reply)[5])
"""
    return int(net.exec(namespace, sys.executable, "-c", script).stdout)


def late_service(net, port=83, delay=0.3):
    """A test service whose datagram leaves `delay` s after its reply: after
    the check's own 100 ms wait, within the diagnosis's extra second."""
    script = f"""
import socket, time
server = socket.socket()
server.bind(("{SERVICE}", {port}))
server.listen(4)
print("listening", flush=True)
while True:
    connection, (peer, _) = server.accept()
    connection.recv(4096)
    body = f"UDP datagram sent to {{peer}}:8014".encode()
    connection.sendall(b"HTTP/1.1 200 OK\\r\\nContent-Length: %d\\r\\n\\r\\n" % len(body) + body)
    connection.close()
    time.sleep({delay})
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.sendto(b"late", (peer, 8014))
    udp.close()
"""
    service = subprocess.Popen([*inside(net.ns("i")), sys.executable, "-c", script],
                               stdout=subprocess.PIPE, text=True)
    net.processes.append(service)
    service.stdout.readline()


def add_vpn_exit(net):
    """The VPN provider: a namespace on the internet whose server ends the
    PC's tunnel in a tun device of its own and sends what comes through it
    on from its public address, VPN_SERVER (masquerading, as providers do)."""
    net._namespace("v")
    _, wan = net._link("i", f"{VPN_EXIT_SIDE}.1", "v", VPN_SERVER)
    # The internet routes between the router's segment and the provider's.
    net.exec("i", "sysctl", "-qw", "net.ipv4.ip_forward=1")
    net.exec("v", "ip", "route", "add", "default", "via", f"{VPN_EXIT_SIDE}.1")
    net.exec("v", "sysctl", "-qw", "net.ipv4.ip_forward=1")
    start_tunnel_end(net, "v", "server", "tun0", VPN_SERVER, f"{VPN_TUNNEL}.1")
    net.exec("v", "nft", "-f", "-", input=f"""
table ip vpnexit {{
  chain postrouting {{
    type nat hook postrouting priority 100; policy accept;
    oifname "{wan}" masquerade
  }}
}}
""")


def start_tunnel_end(net, namespace, role, device, address, tunnel_address, mark=None):
    """One end of the VPN (tun_vpn.py): its tun device DEVICE, with
    TUNNEL_ADDRESS, carried in UDP to or from ADDRESS."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tun_vpn.py")
    process = subprocess.Popen(
        [*inside(net.ns(namespace)), sys.executable, script, role, device, address,
         str(VPN_PORT), *([str(mark)] if mark else [])], stdout=subprocess.PIPE, text=True)
    net.processes.append(process)
    if process.stdout.readline().strip() != "ready":
        raise RuntimeError(f"the VPN's {role} did not start")
    net.exec(namespace, "ip", "addr", "add", f"{tunnel_address}/24", "dev", device)
    net.exec(namespace, "ip", "link", "set", device, "up")


def vpn_full_tunnel(net):
    """A VPN that takes every route: its default route leaves by wg0 (a tun
    device, as wireguard-go makes it), the VPN server alone by the LAN. No
    router answers through it, and this PC has no default gateway."""
    add_vpn_exit(net)
    net.exec("p", "ip", "route", "add", VPN_SERVER, "via", f"{LAN}.1")
    start_tunnel_end(net, "p", "client", "wg0", VPN_SERVER, f"{VPN_TUNNEL}.2")
    net.exec("p", "ip", "route", "replace", "default", "dev", "wg0")


def vpn_openvpn_def1(net):
    """OpenVPN's redirect-gateway def1: 0.0.0.0/1 and 128.0.0.0/1 through
    tun0 outrank the default route, which stays on the LAN, so PCP still
    reaches the home router."""
    add_vpn_exit(net)
    net.exec("p", "ip", "route", "add", VPN_SERVER, "via", f"{LAN}.1")
    start_tunnel_end(net, "p", "client", "tun0", VPN_SERVER, f"{VPN_TUNNEL}.2")
    for half in ("0.0.0.0/1", "128.0.0.0/1"):
        net.exec("p", "ip", "route", "add", half, "via", f"{VPN_TUNNEL}.1", "dev", "tun0")


def vpn_wg_quick(net):
    """wg-quick's routing: a default route through wg0 in table 51820,
    chosen by a rule for everything not marked 51820 (the VPN's own
    datagrams are), and the main table's default route suppressed; the main
    table, and so the LAN's default gateway, stay as they were."""
    add_vpn_exit(net)
    start_tunnel_end(net, "p", "client", "wg0", VPN_SERVER, f"{VPN_TUNNEL}.2", mark=51820)
    net.exec("p", "ip", "route", "add", "default", "dev", "wg0", "table", "51820")
    net.exec("p", "ip", "rule", "add", "not", "fwmark", "51820", "table", "51820")
    net.exec("p", "ip", "rule", "add", "table", "main", "suppress_prefixlength", "0")


def ipv6_through_the_vpn(net, device):
    """The VPN carries IPv6 too, as OpenVPN's redirect-gateway ipv6 does:
    the provider routes a prefix of its own into the tunnel, the PC's end
    has an address from it, and ::/1 and 8000::/1 through the tunnel
    outrank the LAN's IPv6 default route, which stays."""
    net.exec("i", "sysctl", "-qw", "net.ipv6.conf.all.forwarding=1")
    net.exec("i", "ip", "-6", "addr", "add", f"{VPN_V6_LINK}::1/64", "dev", f"{net.tag}iv", "nodad")
    net.exec("i", "ip", "-6", "route", "add", f"{VPN_V6}::/64", "via", f"{VPN_V6_LINK}::2")
    net.exec("v", "sysctl", "-qw", "net.ipv6.conf.all.forwarding=1")
    net.exec("v", "ip", "-6", "addr", "add", f"{VPN_V6_LINK}::2/64", "dev", f"{net.tag}vi", "nodad")
    net.exec("v", "ip", "-6", "route", "add", "default", "via", f"{VPN_V6_LINK}::1")
    net.exec("v", "ip", "-6", "addr", "add", f"{VPN_V6}::1/64", "dev", "tun0", "nodad")
    net.exec("p", "ip", "-6", "addr", "add", f"{VPN_V6}::2/64", "dev", device, "nodad")
    for half in ("::/1", "8000::/1"):
        net.exec("p", "ip", "-6", "route", "add", half, "dev", device)


def vpn_carried_the_check(r, net, device):
    """What every VPN row holds: the service saw the VPN's exit, the route to
    it was read, and no second NAT is claimed."""
    return (r["publicAddress"] == VPN_SERVER and r["serviceRoute"]["vpn"]
            and r["serviceRoute"]["sourceAddress"] == f"{VPN_TUNNEL}.2"
            and device in r["summary"] and "second NAT" not in r["summary"])


def privacy_addresses(net):
    """SLAAC with privacy extensions, as desktop systems have it: the router
    advertises the PC's /64, and the PC takes a stable address from it and a
    temporary one, which it sends from (use_tempaddr=2). The lab's fixed
    address goes; net.pc_ipv6 is the stable address afterwards."""
    pc_side = f"{net.tag}p{net.routers[-1]['name']}"
    router_side = f"{net.tag}{net.routers[-1]['name']}p"
    prefix = net.pc_ipv6.rsplit("::", 1)[0]
    for setting in ("use_tempaddr=2", "accept_ra=1", "autoconf=1", "accept_dad=0"):
        net.exec("p", "sysctl", "-qw", f"net.ipv6.conf.{pc_side}.{setting}")
    net.exec("p", "ip", "-6", "addr", "del", f"{net.pc_ipv6}/64", "dev", pc_side)
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "router_advertisement.py")
    deadline = time.monotonic() + 15
    while True:
        net.exec(net.routers[-1]["name"], sys.executable, script, router_side, f"{prefix}::")
        addresses = [line.split() for line in net.exec(
            "p", "ip", "-6", "-o", "addr", "show", "dev", pc_side, "scope", "global").stdout.splitlines()]
        stable = [words[3].split("/")[0] for words in addresses
                  if "temporary" not in words and "tentative" not in words]
        temporary = [words[3].split("/")[0] for words in addresses
                     if "temporary" in words and "tentative" not in words]
        if stable and temporary:
            break
        if time.monotonic() > deadline:
            raise RuntimeError("SLAAC gave no stable and temporary address:\n"
                               + net.exec("p", "ip", "-6", "addr").stdout)
        time.sleep(0.2)
    net.pc_ipv6, net.pc_temporary_ipv6 = stable[0], temporary[0]


def same_address(text, address):
    return text is not None and ipaddress.ip_address(text) == ipaddress.ip_address(address)


def datagrams_from_the_lan(net):
    """A device on the PC's own network (the router's LAN address here) sends
    to UDP 8014 over IPv6 once the service has answered the IPv6 request: it
    crosses no firewall, so it proves nothing about the way in. (It waits for
    that request because the window's IPv4 check takes any datagram.)"""
    log = os.path.join(net.workdir, "service.log")
    script = f"""
import socket, time
while "sent to [" not in open("{log}").read():
    time.sleep(0.01)
s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
while True:
    s.sendto(b"lan", ("{net.pc_ipv6}", 8014))
    time.sleep(0.05)
"""
    sender = subprocess.Popen([*inside(net.ns(net.routers[-1]["name"])),
                               sys.executable, "-c", script])
    net.processes.append(sender)


def ask_then_move_within_the_64(net):
    """One diagnosis spends the PC's /64's share of the service's rate limit;
    then the PC takes another address in the same /64, as privacy addresses
    do, which the limit counts as the same client."""
    _, report, _ = net.check("--service", f"{SERVICE_NAME}:80")
    if report["ipv6"]["verdict"] == "service-not-asked":
        raise AssertionError("the first request over IPv6 was refused:\n" + json.dumps(report))
    pc_side = f"{net.tag}p{net.routers[-1]['name']}"
    moved = net.pc_ipv6.replace("::2", "::3")
    net.exec("p", "ip", "-6", "addr", "add", f"{moved}/64", "dev", pc_side, "nodad")
    net.exec("p", "ip", "-6", "addr", "del", f"{net.pc_ipv6}/64", "dev", pc_side)
    net.exec("p", "ip", "-6", "route", "replace", "default", "via", f"{net.pc_ipv6[:-1]}1")
    net.pc_ipv6 = moved


def diagnose_first(net):
    """A plain --diagnose before: the service's datagram is refused, and the
    router remembers that."""
    net.check()


def keep_a_mapping(net):
    """A mapping an earlier --keep-mapping left, for --unmap to remove."""
    status, report, _ = net.check("--keep-mapping")
    if not report["mapping"]["kept"] or "8014" not in net.nat_rules():
        raise AssertionError(f"no mapping kept (exit {status}):\n{json.dumps(report, indent=1)}")


def miniupnpd_holds_the_mapping(net):
    return "8014" in net.nat_rules()


def scripted_router_holds_the_mapping(net):
    return "UDP 8014" in net.scripted_mappings()


def stop_during_map(net, signal_number, router_holds=miniupnpd_holds_the_mapping, arguments=()):
    """--map against a service that holds the request open; the signal comes
    once the router holds Quorvel's mapping. Returns (exit status, stderr),
    or with --json among `arguments` (exit status, stdout)."""
    holder = subprocess.Popen(
        [*inside(net.ns("i")), sys.executable, "-c",
         "import socket,time; s=socket.socket(); s.bind(('" + SERVICE + "',82)); s.listen(4); "
         "print('held',flush=True); c=[s.accept() for _ in range(4)]; time.sleep(60)"],
        stdout=subprocess.PIPE, text=True)
    net.processes.append(holder)
    holder.stdout.readline()
    check = subprocess.Popen(
        [*inside(net.ns("p")), *net.binaries["check"], "--diagnose", "--map",
         "--service", f"{SERVICE}:82", *arguments],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 10
    while not router_holds(net) and time.monotonic() < deadline:
        time.sleep(0.05)
    net.binaries.get("stop", subprocess.Popen.send_signal)(check, signal_number)
    try:
        stdout, stderr = check.communicate(timeout=15)
    except subprocess.TimeoutExpired:
        check.kill()
        stdout, stderr = check.communicate()
    return check.returncode, stdout if "--json" in arguments else stderr


def map_against_a_trickling_service(net, port=84):
    """--map --json against a test service that sends its answer one byte
    every 20 s, which keeps every read of the check alive. Returns (exit
    status, (stdout, stderr)): the end is told on both."""
    script = f"""
import socket, threading, time
server = socket.socket()
server.bind(("{SERVICE}", {port}))
server.listen(4)
print("listening", flush=True)
def trickle(connection):
    connection.recv(4096)
    for byte in b"HTTP/1.1 200 OK\\r\\nContent-Length: 40\\r\\n\\r\\n" + b"x" * 40:
        connection.sendall(bytes([byte]))
        time.sleep(20)
while True:
    threading.Thread(target=trickle, args=(server.accept()[0],), daemon=True).start()
"""
    service = subprocess.Popen([*inside(net.ns("i")), sys.executable, "-c", script],
                               stdout=subprocess.PIPE, text=True)
    net.processes.append(service)
    service.stdout.readline()
    result = net.exec("p", *net.binaries["check"], "--diagnose", "--map", "--service",
                      f"{SERVICE}:{port}", "--json", check=False, timeout=3 * COMMAND_LIMIT)
    return result.returncode, (result.stdout, result.stderr)


def ended_as_json(output, ended, net):
    """With --json, a diagnosis that ends early prints one JSON object that
    says how it ended and what went from the router, which holds nothing."""
    try:
        report = json.loads(output)
    except json.JSONDecodeError:
        return False
    return (report["ended"] == ended and report["verdict"] is None
            and report["mapping"]["removed"] and not report["mapping"]["leftInPlace"]
            and "removed the mapping" in report["summary"]
            and "8014" not in net.nat_rules())


HOME = {"protocols": ("upnp", "natpmp")}

# Each case: the routers from the internet to the PC, what to do first, the
# arguments, the exit status and verdict expected, and what else must hold.
def forward_tcp_27015_and_27017(net):
    add_upnp_mapping(net, 27015, protocol="TCP")
    add_upnp_mapping(net, 27017, protocol="TCP")


def range_check(net, *arguments):
    """quorvel-check --port 27015-27018 on the PC, as text and then as JSON:
    the exit statuses, and the outputs."""
    command = [*net.binaries["check"], "--port", "27015-27018", "--service", f"{SERVICE}:80",
               *arguments]
    text = net.exec("p", *command, check=False)
    printed = net.exec("p", *command, "--json", check=False)
    return text.returncode, (text.stdout + text.stderr, str(printed.returncode), printed.stdout,
                             printed.stderr)


def range_names_27015_and_27017(output, transport, waits):
    """The text and the JSON name 27015 and 27017 reachable, and the others
    not; with `waits`, the rate limit made the client wait, as it asked. A
    UDP range says of each reached port that miniupnpd does not loop it back
    (hairpinning), and names the LAN address to use inside."""
    text, json_status, printed, errors = output
    try:
        ports = json.loads(printed)["ports"]
    except (json.JSONDecodeError, KeyError):
        return False
    reachable = [port["port"] for port in ports if port["outcome"] == "reachable"]
    lines = [line.strip() for line in text.splitlines()]
    return (json_status == "1" and reachable == [27015, 27017]
            and [port["port"] for port in ports] == [27015, 27016, 27017, 27018]
            and all(port["outcome"] == "no-data" for port in ports if port["port"] in (27016, 27018))
            and any(line.startswith(f"{transport} port 27015: reachable") for line in lines)
            and any(line.startswith(f"{transport} port 27017: reachable") for line in lines)
            and "2 of 4 ports reachable: 27015, 27017" in lines
            and (not waits or ("as it asks" in text + errors
                               and sum(port["rateLimitWaits"] for port in ports) > 0))
            and (transport == "TCP" or (
                [port.get("hairpinning") for port in ports] == ["no", None, "no", None]
                and all(port["lanAddress"] == PC for port in ports if "lanAddress" in port)
                and "UDP port 27015: reachable (hairpinning: no)" in lines
                and "The router does not loop ports 27015, 27017 back: players on your own "
                    f"network must use your LAN address {PC}" in lines)))


CASES = [
    {"name": "forwarded",
     "routers": [HOME], "before": lambda net: add_upnp_mapping(net, 8014),
     "status": 0, "verdict": "forwarded",
     "expect": lambda r, net: r["routers"][0]["mapping"] == "to this PC"
                              and r["publicAddress"] == f"{INTERNET}.2"
                              and r["routers"][0]["externalAddress"] == f"{INTERNET}.2"},
    {"name": "no_mapping",
     "routers": [HOME], "status": 1, "verdict": "no-mapping",
     "expect": lambda r, net: r["routers"][0]["mapping"] == "none"
                              and r["routers"][1]["externalAddress"] == f"{INTERNET}.2"},
    {"name": "map_then_removed",
     "routers": [HOME], "before": lambda net: add_upnp_mapping(net, 9014),
     "arguments": ["--map"], "status": 0, "verdict": "forwarded",
     "expect": lambda r, net: r["mapping"]["protocol"] == "UPnP IGD"
                              and r["mapping"]["added"] and r["mapping"]["removed"]
                              and net.upnp_mappings() == {9014: f"{PC}:9014"}},
    {"name": "map_kept",
     "routers": [HOME], "arguments": ["--keep-mapping"], "status": 0, "verdict": "forwarded",
     "expect": lambda r, net: r["mapping"]["kept"] and not r["mapping"]["removed"]
                              and net.upnp_mappings() == {8014: f"{PC}:8014"}},
    # miniupnpd's enable_natpmp serves PCP as well, and Quorvel asks PCP first.
    {"name": "map_over_pcp",
     "routers": [{"protocols": ("natpmp",)}], "arguments": ["--map"],
     "status": 0, "verdict": "forwarded",
     # PCP cannot say whether this PC had the mapping before: it lapses.
     "expect": lambda r, net: not r["routers"][0]["answered"]
                              and r["routers"][1]["answered"]
                              and r["mapping"]["protocol"] == "PCP"
                              and r["mapping"]["tries"][-1]["mayHaveExistedBefore"]
                              and not r["mapping"]["removed"]
                              and "leaves it in place" in r["mapping"]["removal"]
                              and "8014" in net.nat_rules()},
    {"name": "nat_pmp_cannot_list",
     "routers": [{"protocols": ("natpmp",)}], "status": 1, "verdict": "mapping-unknown",
     "expect": lambda r, net: r["routers"][1]["externalAddress"] == f"{INTERNET}.2"},
    {"name": "mapped_elsewhere_left_alone",
     "routers": [HOME],
     "before": lambda net: net.exec("r0", "upnpc", "-m", f"{LAN}.1", "-e", "another device",
                                    "-a", f"{LAN}.1", "8014", "8014", "UDP", "3600",
                                    check=False),
     "arguments": ["--map"], "status": 1, "verdict": "mapped-elsewhere",
     "expect": lambda r, net: not r["mapping"]["added"]
                              and net.upnp_mappings().get(8014) == f"{LAN}.1:8014"},
    {"name": "second_nat_carrier_grade",
     "routers": [{"lan": CARRIER_SIDE_SHARED}, HOME], "status": 1, "verdict": "second-nat",
     "expect": lambda r, net: r["publicAddress"] == f"{INTERNET}.2"
                              and r["routers"][0]["answered"]
                              and r["routers"][0]["externalAddress"] is None},
    # Behind a provider's NAT that gives every destination another port, no
    # hole punching helps either: the verdict says a relay is needed.
    {"name": "second_nat_carrier_grade_random_ports",
     "routers": [{"lan": CARRIER_SIDE_SHARED}, HOME], "stun": True,
     "before": lambda net: random_ports_on(net, 0), "status": 1, "verdict": "second-nat",
     "expect": lambda r, net: r["nat"]["mapping"] == "address-and-port-dependent"
                              and r["nat"]["peerReach"] == "relay-needed"
                              and "ask your provider" in r["summary"]
                              and "as the NAT test found, direct connections will mostly fail: "
                                  "a relay is needed." in r["summary"]},
    {"name": "second_nat_address_differs",
     "routers": [{"lan": CARRIER_SIDE_PUBLIC}, HOME], "status": 1, "verdict": "second-nat",
     "expect": lambda r, net: r["publicAddress"] == f"{INTERNET}.2"
                              and r["routers"][0]["externalAddress"] == f"{CARRIER_SIDE_PUBLIC}.2"},
    {"name": "second_nat_map_does_not_help",
     "routers": [{"lan": CARRIER_SIDE_PUBLIC}, HOME], "arguments": ["--map"],
     "status": 1, "verdict": "second-nat",
     "expect": lambda r, net: r["mapping"]["added"] and r["mapping"]["removed"]},
    {"name": "firewall_on_the_pc",
     "routers": [HOME],
     "before": lambda net: (add_upnp_mapping(net, 8014), drop_udp_8014_on_pc(net)),
     "status": 1, "verdict": "mapped-but-nothing-arrives",
     "expect": lambda r, net: r["routers"][0]["mapping"] == "to this PC"},
    # Mapped, yet nothing arrives: whatever drops it comes after the mapping,
    # and the router's own firewall is as likely as this PC's.
    *[{"name": f"router_firewall_drops_{name}",
       "routers": [HOME], "before": lambda net, before=before: (before(net),
                                                                drop_udp_8014_on_the_router(net)),
       "arguments": arguments, "status": 1, "verdict": "mapped-but-nothing-arrives",
       "expect": lambda r, net: "router's own firewall" in r["summary"]
                                and "provider" in r["summary"]
                                and "this PC's firewall" in r["summary"]}
      for name, before, arguments in (
          ("a_mapping_by_hand", lambda net: add_upnp_mapping(net, 8014), []),
          ("quorvels_mapping", lambda net: None, ["--map"]))],
    {"name": "no_router_answers",
     "routers": [{}], "status": 1, "verdict": "no-router",
     "expect": lambda r, net: not any(router["answered"] for router in r["routers"])},
    {"name": "router_that_never_answers_http",
     "routers": [{"scripted": "stall"}], "status": 1, "verdict": "no-router",
     "expect": lambda r, net: not r["routers"][0]["answered"]},
    {"name": "service_not_asked",
     "routers": [HOME], "arguments": ["--service", f"{SERVICE}:81"],
     "status": 5, "verdict": "service-not-asked",
     "expect": lambda r, net: r["publicAddress"] is None
                              and "10061: Connection refused" in r["summary"]},
    {"name": "host_firewall_refuses",
     "routers": [HOME], "wrapper": "deny", "status": 3, "verdict": "host-firewall",
     "expect": lambda r, net: r["check"]["rows"][0] == "Website: Socket Error # 10013"},
    # 1: a refused datagram is remembered for about 30 s. The bundled service
    # sends each datagram from another port, so the mapping just added (or
    # added by hand) applies at once.
    {"name": "diagnose_then_map_within_half_a_minute",
     "routers": [HOME], "before": diagnose_first, "arguments": ["--map"],
     "status": 0, "verdict": "forwarded",
     "expect": lambda r, net: r["mapping"]["removed"] and net.upnp_mappings() == {}},
    {"name": "forwarded_by_hand_after_a_diagnosis",
     "routers": [HOME], "before": lambda net: (diagnose_first(net), add_upnp_mapping(net, 8014)),
     "status": 0, "verdict": "forwarded",
     "expect": lambda r, net: r["check"]["status"] == "All is configured properly"},
    # A service that sends from one port: the mapping does not apply yet.
    # That is no proof of a firewall.
    {"name": "diagnose_then_map_against_a_one_port_service",
     "routers": [HOME], "service_arguments": ["--udp-sockets", "1"],
     "before": diagnose_first, "arguments": ["--map"],
     "status": 1, "verdict": "mapped-but-nothing-arrives",
     "expect": lambda r, net: "half a minute" in r["summary"]
                              and r["mapping"]["removed"] and net.upnp_mappings() == {}},
    {"name": "forwarded_by_hand_against_a_one_port_service",
     "routers": [HOME], "service_arguments": ["--udp-sockets", "1"],
     "before": lambda net: (diagnose_first(net), add_upnp_mapping(net, 8014)),
     "status": 1, "verdict": "mapped-but-nothing-arrives",
     "expect": lambda r, net: "check again after a minute" in r["summary"]},
    # 2: a second IGD on the segment; only the default gateway counts.
    {"name": "two_gateways_on_the_segment",
     "routers": [HOME], "neighbour": True, "arguments": ["--map"], "repeat": 3,
     "status": 0, "verdict": "forwarded",
     "expect": lambda r, net: r.get("routerUsed") == f"{LAN}.1 (UPnP IGD)"
                              and r["mapping"]["removed"]},
    # 3: a UPnP service that answers nonsense is reported as that.
    *[{"name": f"upnp_answers_{mode}",
       "routers": [{"scripted": mode}], "status": 1, "verdict": "router-answers-nonsense",
       "expect": lambda r, net: r["routers"][0]["nonsense"] is not None}
      for mode in ("garbage", "http500", "notanaddress")],
    # A UPnP service that answers every action with a well-formed error is
    # no proof of a second NAT; PCP on the same router, where there is one,
    # says what UPnP does not.
    {"name": "upnp_errs_on_every_action",
     "routers": [{"scripted": "err501"}], "status": 1, "verdict": "mapping-unknown",
     "expect": lambda r, net: "not connected" not in r["routers"][0]["externalAddressProblem"]
                              and "501" in r["routers"][0]["externalAddressProblem"]},
    {"name": "upnp_errs_on_every_action_beside_pcp",
     "routers": [{"scripted": "err501", "protocols": ("natpmp",)}],
     "status": 1, "verdict": "mapping-unknown",
     "expect": lambda r, net: r.get("routerUsed") == f"{LAN}.1 (PCP)"
                              and r["routers"][1]["externalAddress"] == f"{INTERNET}.2"},
    # 4: PCP (miniupnpd's, which holds NAT-PMP's mappings too) gives another
    # port when another device holds 8014.
    {"name": "nat_pmp_grants_another_port",
     "routers": [{"protocols": ("natpmp",)}],
     "before": lambda net: nat_pmp_map(net, "r0", f"{LAN}.1", 3600),
     "arguments": ["--map"], "status": 1, "verdict": "other-port-granted",
     # The mapping cannot help and PCP cannot show it was not this PC's
     # before: it stays, for no longer than the check needed (miniupnpd
     # grants PCP two minutes at the least), and the report says how long.
     "expect": lambda r, net: "8015" in r["summary"] and "firewall" not in r["summary"]
                              and 0 < lease_seconds_left(net, 8015) <= 120
                              and f"in {r['mapping']['tries'][-1]['detail'].split(' for ')[1].split(' s')[0]} s"
                              in r["mapping"]["removal"]},
    # 5: the outer NAT is the user's own modem (a private outer address).
    {"name": "second_nat_own_modem",
     "routers": [{"lan": OWN_MODEM_SIDE}, HOME], "status": 1, "verdict": "second-nat",
     "expect": lambda r, net: "bridge mode" in r["summary"]},
    # DS-Lite: the router's IPv4 goes through the provider's carrier-grade NAT.
    # (miniupnpd names no reserved external address; the scripted router
    # names its own, as routers with DS-Lite do.)
    {"name": "second_nat_ds_lite",
     "routers": [{"lan": DS_LITE_SIDE}, {"scripted": "plain"}], "status": 1, "verdict": "second-nat",
     "expect": lambda r, net: "DS-Lite" in r["summary"] and "ask your provider" in r["summary"]
                              and "bridge mode" not in r["summary"]},
    # 6: a disabled mapping is no mapping.
    {"name": "disabled_mapping",
     "routers": [{"scripted": "disabled"}], "status": 1, "verdict": "mapping-disabled",
     "expect": lambda r, net: r["routers"][0]["mapping"] == "disabled"},
    # 7: a stop request during --map removes the mapping first.
    *[{"name": f"stopped_by_{name}_during_map",
       "routers": [HOME], "signal": number, "status": 128 + number,
       "expect": lambda stderr, net: "removed the mapping" in stderr
                                     and "8014" not in net.nat_rules()}
      for name, number in (("sigint", signal.SIGINT), ("sigterm", signal.SIGTERM),
                           ("sighup", signal.SIGHUP))],
    # A service that trickles its answer: the diagnosis ends by its own
    # limit, and removes its mapping first; a person reads so on standard
    # error, and a caller that asked for JSON reads it as JSON (one run: the
    # limit is a minute).
    {"name": "trickling_service_meets_the_diagnosis_limit",
     "routers": [HOME], "run": map_against_a_trickling_service, "status": 5,
     "expect": lambda output, net: "took longer than" in output[1]
                                   and "removed the mapping" in output[1]
                                   and ended_as_json(output[0], "time-limit", net)},
    {"name": "stopped_by_sigterm_during_map_json",
     "routers": [HOME], "table_unchanged": True, "status": 128 + signal.SIGTERM,
     "run": lambda net: stop_during_map(net, signal.SIGTERM, arguments=["--json"]),
     "expect": lambda output, net: ended_as_json(output, "stopped", net)},
    # A router that forwards only some ports: --port checks the one named, and
    # the router's view, the verdict, the mapping and --unmap go by it.
    {"name": "port_forwarded_among_others",
     "routers": [HOME], "before": forward_27015_and_27017,
     "arguments": ["--port", "27015"], "status": 0, "verdict": "forwarded",
     "expect": lambda r, net: r["port"] == 27015
                              and r["routers"][0]["mapping"] == "to this PC"
                              and r["check"]["rows"][0] == f"UDP datagram sent to {INTERNET}.2:27015"
                              and "port 27015 reach this PC" in r["summary"]},
    {"name": "port_not_forwarded_among_others",
     "routers": [HOME], "before": forward_27015_and_27017,
     "arguments": ["--port", "27016"], "status": 1, "verdict": "no-mapping",
     "expect": lambda r, net: r["routers"][0]["mapping"] == "none"
                              and f"forward UDP port 27016 to {PC}:27016" in r["summary"]},
    {"name": "port_mapped_then_removed",
     "routers": [HOME], "before": lambda net: add_upnp_mapping(net, 27015),
     "arguments": ["--map", "--port", "27016"], "status": 0, "verdict": "forwarded",
     "expect": lambda r, net: r["mapping"]["added"] and r["mapping"]["removed"]
                              and r["mapping"]["detail"].startswith("UDP 27016 -> ")
                              and net.upnp_mappings() == {27015: f"{PC}:27015"}},
    {"name": "port_unmap_removes_its_kept_mapping",
     "routers": [HOME],
     "before": lambda net: (net.check("--keep-mapping", "--port", "27016"),
                            add_upnp_mapping(net, 27015)),
     "unmap": True, "unmap_arguments": ["--port", "27016"], "status": 0,
     "expect": lambda output, net: net.upnp_mappings() == {27015: f"{PC}:27015"}},
    # TCP: the diagnosis, the mapping and --unmap go by TCP, and leave the
    # same port's UDP mapping alone. No IPv6 check and no NAT tests: they
    # send datagrams.
    {"name": "tcp_diagnose_forwarded",
     "routers": [HOME], "before": lambda net: add_upnp_mapping(net, 27015, protocol="TCP"),
     "arguments": ["--tcp", "--port", "27015"], "status": 0, "verdict": "forwarded",
     "expect": lambda r, net: r["transport"] == "tcp" and r["port"] == 27015
                              and r["routers"][0]["mapping"] == "to this PC"
                              and r["publicAddress"] == f"{INTERNET}.2"
                              and "TCP connections to port 27015 reach this PC" in r["summary"]
                              and r["ipv6"] is None and r["nat"] is None},
    {"name": "tcp_diagnose_only_udp_forwarded",
     "routers": [HOME], "before": lambda net: add_upnp_mapping(net, 27015),
     "arguments": ["--tcp", "--port", "27015"], "status": 1, "verdict": "no-mapping",
     "expect": lambda r, net: "forwards UDP port 27015 to this PC, but not TCP: forward TCP "
                              f"port 27015 to {PC}:27015" in r["summary"]},
    {"name": "tcp_map_then_removed",
     "routers": [HOME], "before": lambda net: add_upnp_mapping(net, 27015),
     "arguments": ["--map", "--tcp", "--port", "27015"], "table_unchanged": True,
     "status": 0, "verdict": "forwarded",
     "expect": lambda r, net: r["mapping"]["added"] and r["mapping"]["removed"]
                              and r["mapping"]["detail"].startswith("TCP 27015 -> ")
                              and net.upnp_mappings("TCP") == {}
                              and net.upnp_mappings() == {27015: f"{PC}:27015"}},
    {"name": "tcp_map_over_pcp",
     "routers": [{"protocols": ("natpmp",)}], "arguments": ["--map", "--tcp", "--port", "27015"],
     "status": 0, "verdict": "forwarded",
     "expect": lambda r, net: r["mapping"]["protocol"] == "PCP"
                              and r["mapping"]["detail"].startswith("TCP 27015 -> ")
                              # miniupnpd's rule names the IP protocol by number: 6 is TCP.
                              and "@nh,72,8 0x6 th dport 27015" in net.nat_rules()},
    {"name": "tcp_unmap_removes_its_kept_mapping",
     "routers": [HOME],
     "before": lambda net: (net.check("--keep-mapping", "--tcp", "--port", "27015"),
                            add_upnp_mapping(net, 27015)),
     "unmap": True, "unmap_arguments": ["--tcp", "--port", "27015"], "status": 0,
     "expect": lambda output, net: net.upnp_mappings("TCP") == {}
                                   and net.upnp_mappings() == {27015: f"{PC}:27015"}},
    # A range, port by port: the router forwards 27015 and 27017 of
    # 27015-27018, and exactly those are reachable, in the text and the JSON.
    # The service's rate lets two through at once, then one in 2 s: the
    # client waits as the 429 asks and checks every port.
    {"name": "port_range_names_the_forwarded_ports",
     "routers": [HOME], "before": forward_27015_and_27017,
     "service_arguments": ["--rate", "30", "--burst", "1"],
     "run": range_check, "status": 1,
     "expect": lambda output, net: range_names_27015_and_27017(output, "UDP", waits=True)},
    {"name": "tcp_port_range_names_the_forwarded_ports",
     "routers": [HOME], "before": forward_tcp_27015_and_27017,
     "run": lambda net: range_check(net, "--tcp"), "status": 1,
     "expect": lambda output, net: range_names_27015_and_27017(output, "TCP", waits=False)},
    # TCP: the router forwards TCP 27015 only. The service's connection to
    # the public address reaches Quorvel's listener through the mapping; the
    # unforwarded port meets the router itself, which refuses or drops it.
    {"name": "tcp_port_forwarded",
     "routers": [HOME], "before": lambda net: add_upnp_mapping(net, 27015, protocol="TCP"),
     "run": lambda net: tcp_check(net, 27015), "status": 0,
     "expect": lambda output, net: '"finding":"accepted"' in output
                                   and f"TCP connection to {INTERNET}.2:27015: accepted" in output
                                   and '"listener":"quorvel"' in output},
    {"name": "tcp_port_not_forwarded",
     "routers": [HOME], "before": lambda net: add_upnp_mapping(net, 27015, protocol="TCP"),
     "run": lambda net: tcp_check(net, 27016), "status": 1,
     "expect": lambda output, net: ('"finding":"refused"' in output
                                    or '"finding":"timed-out"' in output)},
    # Hairpinning for the checked port: once it is reachable, whether a
    # player on the PC's own network gets in by the public address too.
    # miniupnpd forwards what comes in on the WAN side alone.
    {"name": "port_reachable_without_hairpinning",
     "routers": [HOME], "before": lambda net: add_upnp_mapping(net, 27015),
     "run": lambda net: plain_check(net, "--port", "27015"), "status": 0,
     "expect": lambda r, net: r["hairpinning"] == "no" and r["lanAddress"] == PC
                              and r["publicAddress"] == f"{INTERNET}.2"},
    {"name": "port_reachable_with_hairpinning",
     "routers": [HOME], "before": forward_27015_with_hairpin,
     "run": lambda net: plain_check(net, "--port", "27015"), "status": 0,
     "expect": lambda r, net: r["hairpinning"] == "yes" and r["lanAddress"] == PC},
    {"name": "unmap_removes_a_kept_mapping",
     "routers": [HOME], "before": lambda net: (net.check("--keep-mapping"),
                                              add_upnp_mapping(net, 9014)),
     "unmap": True, "status": 0,
     "expect": lambda output, net: net.upnp_mappings() == {9014: f"{PC}:9014"}},
    # PCP removes a mapping only with the nonce that made it, and --unmap
    # runs with a new one (miniupnpd's NAT-PMP removal leaves PCP's mappings
    # alone too): it must say so, not claim a removal.
    {"name": "unmap_over_pcp_says_the_mapping_lasts_its_lease",
     "routers": [{"protocols": ("natpmp",)}], "before": keep_a_mapping,
     "unmap": True, "status": 1,
     "expect": lambda output, net: "ends with its lease" in output
                                   and "8014" in net.nat_rules()},
    # 8: PCP and NAT-PMP cannot list: a mapping this PC made over NAT-PMP stays.
    {"name": "nat_pmp_mapping_of_this_pc_survives_map",
     "routers": [{"protocols": ("natpmp",)}], "before": lambda net: nat_pmp_map(net, "p", PC, 7200),
     "arguments": ["--map"], "status": 0, "verdict": "forwarded",
     "expect": lambda r, net: not r["mapping"]["removed"] and "8014" in net.nat_rules()},
    # 9: an AddPortMapping answered after the time limit is removed anyway.
    {"name": "slow_add_is_removed",
     "routers": [{"scripted": "slowadd"}], "arguments": ["--map"],
     "status": 1, "verdict": "no-mapping",
     "expect": lambda r, net: net.scripted_mappings(settle=4) == {}
                              and r["mapping"]["tries"][0]["timedOut"]},
    # An AddPortMapping the router carries out but answers only after
    # libminiupnpc gave up, or never: what it added is looked for, and goes.
    *[{"name": f"unanswered_add_is_removed_{mode}",
       "routers": [{"scripted": mode}], "arguments": ["--map"], "table_unchanged": True,
       "status": 1, "verdict": "no-mapping",
       "expect": lambda r, net: r["mapping"]["tries"][0]["timedOut"]
                                and r["mapping"]["removed"]
                                and "added nothing" not in r["mapping"]["removal"]}
      for mode in ("lateanswer", "silentadd")],
    {"name": "stopped_by_sigterm_during_an_unanswered_add",
     "routers": [{"scripted": "silentadd"}], "signal": signal.SIGTERM,
     "router_holds": scripted_router_holds_the_mapping, "table_unchanged": True,
     "status": 128 + signal.SIGTERM,
     "expect": lambda stderr, net: "removed the mapping" in stderr},
    # 10: a refused --map is not recommended again, and each protocol's
    # answer is shown.
    {"name": "map_refused_by_both_protocols",
     "routers": [{"protocols": ("upnp", "natpmp"), "deny_pc": True}], "arguments": ["--map"],
     "status": 1, "verdict": "no-mapping",
     "expect": lambda r, net: "--map" not in r["summary"] and len(r["mapping"]["tries"]) == 2
                              and "606" in r["mapping"]["tries"][0]["detail"]
                              # miniupnpd drops a PCP request it refuses (and
                              # stops answering UPnP for a while): Quorvel
                              # cannot know, and must not claim, what was added.
                              and "whether the router added a mapping" in r["mapping"]["removal"]
                              and "8014" not in net.nat_rules()},
    # A VPN carries the check's traffic: decided by the route to the test
    # service, never by the default route. Its whole route through wg0: no
    # router answers, and the tunnel tells.
    {"name": "vpn_full_tunnel",
     "routers": [HOME], "before": vpn_full_tunnel, "table_unchanged": True,
     "status": 1, "verdict": "vpn",
     "expect": lambda r, net: vpn_carried_the_check(r, net, "wg0")},
    # OpenVPN's two half-default routes and wg-quick's policy rule leave the
    # LAN's default route, and PCP answers the home router's external
    # address, which is not the VPN's: no second NAT, and --map asks the
    # router for nothing.
    *[{"name": f"vpn_{name}{'_map' if arguments else ''}",
       "routers": [HOME], "before": before, "arguments": arguments, "table_unchanged": True,
       "status": 1, "verdict": "vpn",
       "expect": lambda r, net, device=device, arguments=arguments:
           vpn_carried_the_check(r, net, device)
           and any(router["answered"] for router in r["routers"])
           and (not arguments or (r["mapping"]["tries"] == []
                                  and "VPN on " + device in r["mapping"]["skipped"]))}
      for name, before, device in (("openvpn_def1", vpn_openvpn_def1, "tun0"),
                                   ("wg_quick_policy_rule", vpn_wg_quick, "wg0"))
      for arguments in ([], ["--map"])],
    # A VPN that carries IPv6 too: the IPv6 check reached the VPN's address
    # at its exit, which says nothing of the router's IPv6 firewall, and no
    # pinhole is asked for.
    {"name": "vpn_openvpn_def1_carries_ipv6",
     "routers": [HOME], "ipv6": True,
     "before": lambda net: (vpn_openvpn_def1(net), ipv6_through_the_vpn(net, "tun0")),
     "arguments": ["--service", f"{SERVICE_NAME}:80", "--map"], "table_unchanged": True,
     "status": 1, "verdict": "vpn",
     "expect": lambda r, net: r["ipv6"]["verdict"] == "vpn"
                              and r["ipv6"]["thisPcAddress"] == f"{VPN_V6}::2"
                              and r["ipv6"]["interface"] == "tun0"
                              and r["ipv6"]["result"]
                              == f"reachable through the VPN on tun0, at its address {VPN_V6}::2"
                              and "switch the VPN off" in r["ipv6"]["advice"]
                              and r["ipv6"]["pinhole"]["tries"] == []
                              and "VPN on tun0" in r["ipv6"]["pinhole"]["skipped"]
                              and net.pinholes() == []},
    {"name": "late_datagram",
     "routers": [HOME], "before": lambda net: (add_upnp_mapping(net, 8014), late_service(net)),
     "arguments": ["--service", f"{SERVICE}:83"], "status": 0, "verdict": "forwarded",
     "expect": lambda r, net: "came late" in r["summary"]},
    # IPv6: the same request over IPv6 when the PC has a global address and
    # the service's name an IPv6 one; one result per family.
    {"name": "ipv6_blocked_by_the_router_firewall",
     "routers": [HOME], "ipv6": True, "before": lambda net: add_upnp_mapping(net, 8014),
     "arguments": ["--service", f"{SERVICE_NAME}:80"], "status": 0, "verdict": "forwarded",
     "expect": lambda r, net: r["ipv6"]["verdict"] == "router-firewall"
                              and ipaddress.ip_address(r["ipv6"]["thisPcAddress"]) == ipaddress.ip_address(net.pc_ipv6)
                              and r["ipv6"]["result"]
                              == "your router's firewall drops incoming UDP 8014"
                              and "--map" in r["ipv6"]["advice"]},
    {"name": "ipv6_datagrams_from_the_lan_do_not_count",
     "routers": [HOME], "ipv6": True, "before": datagrams_from_the_lan,
     "arguments": ["--service", f"{SERVICE_NAME}:80"], "status": 1, "verdict": "no-mapping",
     "expect": lambda r, net: r["ipv6"]["verdict"] == "router-firewall"
                              and any("not counted" in row for row in r["ipv6"]["check"]["rows"])},
    # The service limits an IPv6 client by its /64: another address in it
    # is the same client.
    {"name": "ipv6_rate_limit_takes_the_whole_64",
     "routers": [HOME], "ipv6": True, "service_arguments": ["--rate", "1", "--burst", "0"],
     "before": ask_then_move_within_the_64, "arguments": ["--service", f"{SERVICE_NAME}:80"],
     "status": 5, "verdict": "service-not-asked",
     "expect": lambda r, net: r["ipv6"]["verdict"] == "service-not-asked"
                              and r["ipv6"]["thisPcAddress"] == net.pc_ipv6
                              and "429" in r["ipv6"]["result"]},
    # With nothing forwarded the verdict says what still works: hole
    # punching, as the NAT test from a fresh port found it (the router's
    # masquerade keeps one public port per port and lets in only the address
    # and port contacted), and IPv6, which reaches this PC.
    {"name": "ipv6_reachable_through_the_routers_firewall",
     "routers": [HOME], "ipv6": True, "stun": True,
     "before": lambda net: net.open_ipv6_port_on_router(),
     "arguments": ["--service", f"{SERVICE_NAME}:80"], "status": 1, "verdict": "no-mapping",
     "expect": lambda r, net: r["ipv6"]["verdict"] == "reachable"
                              and r["ipv4"]["result"]
                              == "not forwarded (no mapping on your router)"
                              and any("over IPv6" in row for row in r["ipv6"]["check"]["rows"])
                              and r["nat"]["peerReach"] == "contacted-port-only"
                              and "as the NAT test found, only peers you contacted, from the "
                                  "port you contacted." in r["summary"]
                              and "Over IPv6 this PC is reachable already" in r["summary"]},
    # Behind carrier-grade NAT, IPv6 is advised only once it was seen to work.
    *[{"name": f"carrier_grade_nat_ipv6_{name}",
       "routers": [{"lan": CARRIER_SIDE_SHARED}, HOME], "ipv6": True,
       "before": before, "arguments": ["--service", f"{SERVICE_NAME}:80"],
       "status": 1, "verdict": "second-nat",
       "expect": lambda r, net, verdict=verdict, advised=advised:
           r["ipv6"]["verdict"] == verdict and ("use IPv6" in r["summary"]) == advised}
      for name, before, verdict, advised in (
          ("reachable", lambda net: net.open_ipv6_port_on_router(), "reachable", True),
          ("blocked", lambda net: None, "router-firewall", False))],
    # --map opens a pinhole over UPnP IGDv2 when nothing came over IPv6, and
    # removes it once a datagram through it shows it was Quorvel's own.
    {"name": "ipv6_pinhole_opened_by_map",
     "routers": [HOME], "ipv6": True, "arguments": ["--service", f"{SERVICE_NAME}:80", "--map"],
     "status": 0, "verdict": "forwarded",
     "expect": lambda r, net: r["ipv6"]["verdict"] == "reachable"
                              and "with the pinhole Quorvel opened" in r["ipv6"]["result"]
                              and r["ipv6"]["pinhole"]["added"] and r["ipv6"]["pinhole"]["removed"]
                              and net.pinholes() == []},
    {"name": "ipv6_pinhole_kept",
     "routers": [HOME], "ipv6": True,
     "arguments": ["--service", f"{SERVICE_NAME}:80", "--keep-mapping"],
     "status": 0, "verdict": "forwarded",
     "expect": lambda r, net: r["ipv6"]["pinhole"]["kept"] and len(net.pinholes()) == 1},
    # Nothing through the pinhole either: it may be one this PC had before,
    # which the router handed back, so it stays until its lease ends.
    {"name": "ipv6_pinhole_left_when_nothing_comes_through",
     "routers": [HOME], "ipv6": True, "before": drop_udp_8014_on_pc,
     "arguments": ["--service", f"{SERVICE_NAME}:80", "--map"],
     "status": 1, "verdict": "mapped-but-nothing-arrives",
     "expect": lambda r, net: r["ipv6"]["verdict"] == "pinhole-but-nothing-arrives"
                              and not r["ipv6"]["pinhole"]["removed"]
                              and "ends with its lease" in r["ipv6"]["pinhole"]["removal"]
                              and len(net.pinholes()) == 1},
    # PCP opens a pinhole as well, asked of the IPv6 default gateway.
    {"name": "ipv6_pinhole_over_pcp",
     "routers": [{"protocols": ("natpmp",)}], "ipv6": True,
     "arguments": ["--service", f"{SERVICE_NAME}:80", "--map"],
     "status": 0, "verdict": "forwarded",
     "expect": lambda r, net: r["ipv6"]["verdict"] == "reachable"
                              and r["ipv6"]["pinhole"]["protocol"] == "PCP"
                              and r["ipv6"]["pinhole"]["removed"] and net.pinholes() == []},
    # Privacy addresses (SLAAC's temporary addresses, the desktop default):
    # the stable address is checked, advised and opened beside the
    # temporary one the PC sends from, and the report says which reached.
    {"name": "ipv6_privacy_addresses_the_stable_one_allowed",
     "routers": [HOME], "ipv6": True,
     "before": lambda net: (privacy_addresses(net), net.open_ipv6_port_on_router()),
     "arguments": ["--service", f"{SERVICE_NAME}:80"], "table_unchanged": True,
     "status": 1, "verdict": "no-mapping",
     "expect": lambda r, net: r["ipv6"]["verdict"] == "reachable"
                              and same_address(r["ipv6"]["thisPcAddress"], net.pc_ipv6)
                              and r["ipv6"]["addressKind"] == "stable"
                              and same_address(r["ipv6"]["temporary"]["thisPcAddress"],
                                               net.pc_temporary_ipv6)
                              and not r["ipv6"]["temporary"]["reached"]
                              and "not at the temporary address" in r["ipv6"]["result"]},
    {"name": "ipv6_privacy_addresses_pinhole_for_the_stable_one",
     "routers": [HOME], "ipv6": True, "before": privacy_addresses,
     "arguments": ["--service", f"{SERVICE_NAME}:80", "--map"], "table_unchanged": True,
     "status": 0, "verdict": "forwarded",
     "expect": lambda r, net: r["ipv6"]["verdict"] == "reachable"
                              and "pinhole Quorvel opened for the stable address" in r["ipv6"]["result"]
                              and same_address(r["ipv6"]["thisPcAddress"], net.pc_ipv6)
                              and r["ipv6"]["pinhole"]["added"] and r["ipv6"]["pinhole"]["removed"]
                              and f"[{r['ipv6']['thisPcAddress']}]:8014" in r["ipv6"]["advice"]
                              and net.pc_temporary_ipv6 not in r["ipv6"]["advice"]
                              and net.pinholes() == []},
    {"name": "no_ipv6_at_all",
     "routers": [{"lan": CARRIER_SIDE_SHARED}, HOME],
     "before": lambda net: net.name_service(SERVICE),
     "arguments": ["--service", f"{SERVICE_NAME}:80"], "status": 1, "verdict": "second-nat",
     "expect": lambda r, net: r["ipv6"]["verdict"] == "not-tried"
                              and "no IPv6 address" in r["ipv6"]["notTried"]
                              and "use IPv6" not in r["summary"]},
    {"name": "ipv4_only_asks_nothing_over_ipv6",
     "routers": [HOME], "ipv6": True, "before": lambda net: net.open_ipv6_port_on_router(),
     "arguments": ["--service", f"{SERVICE_NAME}:80", "--ipv4-only"],
     "status": 1, "verdict": "no-mapping",
     "expect": lambda r, net: r["ipv6"] is None},
    {"name": "port_8014_taken",
     "routers": [HOME], "before": hold_port_8014, "status": 4, "verdict": "check-not-run",
     # Wine's socket tables give no owning process: nothing is named there.
     "expect": lambda r, net: "portHolder" not in r["check"] if net.binaries.get("wine")
                              else r["check"]["portHolder"]["program"].startswith("python")
                              and r["check"]["portHolder"]["processId"] == net.port_holder},
]


def router_table(net):
    """What the routers hold for their clients: the scripted router's
    mappings, and the rules miniupnpd keeps in its nftables chains (port
    mappings and IPv6 pinholes, whether asked over UPnP, PCP or NAT-PMP)."""
    table = {}
    if hasattr(net, "scripted_state"):
        table["scripted"] = net.scripted_mappings()
    for router in net.routers:
        if not router.get("protocols"):
            continue
        for chain in ("miniupnpd", "prerouting_miniupnpd", "postrouting_miniupnpd"):
            listing = net.exec(router["name"], "nft", "list", "chain", "inet", "filter", chain).stdout
            table[f"{router['name']} {chain}"] = [
                line.strip() for line in listing.splitlines()
                if line.strip() and not line.strip().startswith(("table ", "chain ", "}"))]
    return table


def leftovers(net, table_before):
    """What the routers' tables hold now that they did not before the run,
    in words; empty when they are as they were (or were not compared)."""
    if table_before is None:
        return ""
    table_after = router_table(net)
    if table_after == table_before:
        return ""
    return f"the router's table was {table_before} before the run and is {table_after} after it"


class RowSkipped(Exception):
    """A case that cannot run here: reported as skipped, never as passed."""


def run_case(case, binaries):
    wine = binaries.get("wine")
    if wine and wine.cannot_run(case):
        raise RowSkipped(wine.cannot_run(case))
    with tempfile.TemporaryDirectory(prefix="quorvel-diagnose-") as workdir:
        net = Network([dict(router) for router in case["routers"]], binaries, workdir,
                      neighbour=case.get("neighbour", False),
                      service_arguments=case.get("service_arguments", ()),
                      ipv6=case.get("ipv6", False), stun=case.get("stun", False))
        try:
            if wine:
                net.binaries = dict(binaries, check=wine.start(net.ns("p")), stop=wine.stop_request)
            if "before" in case:
                case["before"](net)
            # A row about leftovers: the router's table must be as it was.
            table_before = router_table(net) if case.get("table_unchanged") else None
            if "signal" in case or "run" in case or case.get("unmap"):
                started = time.monotonic()
                if "run" in case:
                    status, output = case["run"](net)
                elif "signal" in case:
                    status, output = stop_during_map(
                        net, case["signal"], case.get("router_holds", miniupnpd_holds_the_mapping))
                else:
                    result = net.exec("p", *net.binaries["check"], "--unmap",
                                      *case.get("unmap_arguments", []), check=False)
                    status, output = result.returncode, result.stdout + result.stderr
                elapsed = time.monotonic() - started
                left = leftovers(net, table_before)
                # A run may hand back both outputs, (stdout, stderr).
                text = output if isinstance(output, str) else "\n".join(output)
                if status != case["status"] or not case["expect"](output, net) or left:
                    what = ("the output differs from the case's" if status == case["status"]
                            else f"exit status {status}, expected {case['status']}")
                    raise AssertionError(f"{what}:\n{text}\n{left or net.nat_rules()}")
                return text.strip().splitlines()[-1] if text.strip() else "", elapsed
            for _ in range(case.get("repeat", 1) - 1):
                status, report, _ = net.check(*case.get("arguments", []))
                if report.get("verdict") != case["verdict"] or not case["expect"](report, net):
                    raise AssertionError("an earlier run differs:\n" + json.dumps(report, indent=1))
            wrapper = ()
            if case.get("wrapper") == "deny":
                wrapper = (sys.executable, binaries["deny"])
            status, report, elapsed = net.check(*case.get("arguments", []), wrapper=wrapper)
            if status == SKIP and wrapper:
                raise RowSkipped("no Landlock network rules here")
            problems = []
            if status != case["status"]:
                problems.append(f"exit status {status}, expected {case['status']}")
            if report.get("verdict") != case["verdict"]:
                problems.append(f"verdict {report.get('verdict')}, expected {case['verdict']}")
            if not problems and not case["expect"](report, net):
                problems.append("facts under the verdict differ")
            if not problems and leftovers(net, table_before):
                problems.append(leftovers(net, table_before))
            if problems:
                logs = ""
                for name in sorted(os.listdir(workdir)):
                    if name.endswith(".log"):
                        with open(os.path.join(workdir, name)) as f:
                            logs += f"--- {name}\n" + "".join(f.readlines()[-15:])
                raise AssertionError("; ".join(problems) + "\n" + json.dumps(report, indent=1) + "\n" + logs)
            return report["summary"], elapsed
        finally:
            if wine:
                wine.stop()
            net.close()


def stalled(error):
    """Whether a case failed because a program overran its time, not on a
    wrong answer. On a loaded machine where namespaces come and go, the
    kernel's clean-up of old namespaces can hold any network program for
    over a minute (seen in synchronize_rcu_expedited and in nftables'
    netlink release); the diagnosis then ends on its own time limit."""
    text = str(error)
    return " overran " in text or "the diagnosis took longer than" in text


def main():
    arguments = sys.argv[1:]
    if arguments == ["--list"]:
        print("\n".join(case["name"] for case in CASES))
        return 0
    wine = None
    if arguments[:1] == ["--wine"] and len(arguments) >= 5:
        from wine_in_namespace import WineInNamespace
        wine = WineInNamespace(*(os.path.abspath(argument) for argument in arguments[1:5]))
        arguments = arguments[4:]
    if len(arguments) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    # ip, nft and miniupnpd live in sbin, which a CI shell may not search.
    os.environ["PATH"] = os.environ.get("PATH", "") + ":/usr/sbin:/sbin"
    # CTest's timeout ends the script with SIGTERM: the namespaces still go.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    binaries = {"check": [os.path.abspath(arguments[0])], "service": os.path.abspath(arguments[1]),
                "deny": os.path.abspath(arguments[2])}
    reason = skip_reason() or (wine and wine.skip_reason())
    if reason:
        print(f"skipped: {reason}")
        return SKIP
    if wine:
        wine.prepare()
        binaries["wine"] = wine
    wanted = arguments[3:]
    failed, skipped = 0, []
    for case in CASES:
        if wanted and case["name"] not in wanted:
            continue
        try:
            try:
                summary, elapsed = run_case(case, binaries)
            except Exception as error:
                if not stalled(error):
                    raise
                # The kernel held a program for a minute: once more, said aloud.
                print(f"RETRY {case['name']}: a program stalled in the kernel:\n{error}")
                summary, elapsed = run_case(case, binaries)
            print(f"ok   {case['name']} ({elapsed:.1f} s): {summary}")
        except RowSkipped as reason:
            skipped.append(case["name"])
            print(f"SKIP {case['name']}: {reason}")
        except Exception as error:  # one case's failure must not stop the others
            failed += 1
            print(f"FAIL {case['name']}: {error}")
        sys.stdout.flush()
    if failed:
        return 1
    # A case left out makes the whole test a skip, so CTest counts it as one.
    if skipped:
        print(f"skipped: {', '.join(skipped)} (the other cases passed)")
        return SKIP
    return 0


if __name__ == "__main__":
    sys.exit(main())
