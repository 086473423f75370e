#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""quorvel-service's STUN endpoint against coturn's clients, in network
namespaces made here:

    pc 192.168.82.2 -- router (masquerade) -- server 11.80.14.1 and .2
                                              |
                         stranger 11.80.20.2 -+

turnutils_stunclient and turnutils_natdiscovery run on the PC behind the
router and must see the router's address as theirs and complete the RFC 5780
tests; the same clients against coturn's own turnserver in the same place
must come to the same verdicts. A stranger floods the endpoint with requests
that carry the router's address as their source (raw IP, forged): the
router gets no more answers than its rate allows, nothing goes to any other
address, and the stranger's own honest request is still answered.

Exits 77 (skipped) where namespaces or coturn are not available.
Usage: stun_namespaces.py QUORVEL_SERVICE [CASE...]
"""
import collections
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "diagnose"))
from router_namespaces import inside, run  # noqa: E402

SERVER = "11.80.14.1"
OTHER = "11.80.14.2"
ROUTER_WAN = "11.80.14.254"
STRANGER = "11.80.20.2"
STRANGER_GATEWAY = "11.80.20.1"
PC = "192.168.82.2"
ROUTER_LAN = "192.168.82.1"
# The flood's rate: one datagram a minute refills nothing while it runs, so
# the router's share is the bucket alone: (1 + burst) × answers per datagram.
BURST = 2
ANSWERS_PER_DATAGRAM = 8
BUCKET_ANSWERS = (1 + BURST) * ANSWERS_PER_DATAGRAM


def skip_reason():
    if os.geteuid() != 0:
        return "needs root for network namespaces"
    for tool in ("ip", "nft", "turnutils_stunclient", "turnutils_natdiscovery", "turnserver"):
        if not shutil.which(tool):
            return f"{tool} is not installed (scripts/install-deps.sh test installs coturn)"
    probe = f"qsprobe{os.getpid()}"
    if run("ip", "netns", "add", probe, check=False).returncode != 0:
        return "cannot create network namespaces here"
    run("ip", "netns", "del", probe, check=False)
    return None


class Network:
    def __init__(self, workdir):
        self.tag = f"qs{os.getpid() % 100000}"
        self.workdir = workdir
        self.namespaces = []
        self.processes = []
        try:
            self._build()
        except BaseException:
            self.close()
            raise

    def ns(self, name):
        return f"{self.tag}{name}"

    def exec(self, name, *command, **kwargs):
        return run(*inside(self.ns(name)), *command, **kwargs)

    def _link(self, left, left_addresses, right, right_address):
        a, b = f"{self.tag}{left}{right}", f"{self.tag}{right}{left}"
        run("ip", "link", "add", a, "type", "veth", "peer", "name", b)
        for end, name, addresses in ((a, left, left_addresses), (b, right, [right_address])):
            run("ip", "link", "set", end, "netns", self.ns(name))
            for address in addresses:
                self.exec(name, "ip", "addr", "add", f"{address}/24", "dev", end)
            self.exec(name, "ip", "link", "set", end, "up")
        return a, b

    def _build(self):
        for name in ("s", "r", "p", "x"):
            run("ip", "netns", "add", self.ns(name))
            self.namespaces.append(name)
            self.exec(name, "ip", "link", "set", "lo", "up")
        self.server_link, wan = self._link("s", [SERVER, OTHER], "r", ROUTER_WAN)
        lan, _ = self._link("r", [ROUTER_LAN], "p", PC)
        self._link("s", [STRANGER_GATEWAY], "x", STRANGER)
        # A jumbo link, so that a datagram longer than any request the
        # endpoint reads arrives whole.
        self.exec("s", "ip", "link", "set", f"{self.tag}sx", "mtu", "9000")
        self.exec("x", "ip", "link", "set", f"{self.tag}xs", "mtu", "9000")
        self.exec("p", "ip", "route", "add", "default", "via", ROUTER_LAN)
        self.exec("x", "ip", "route", "add", "default", "via", STRANGER_GATEWAY)
        self.exec("r", "sysctl", "-qw", "net.ipv4.ip_forward=1")
        # The forged datagrams come in from the stranger's side with the
        # router's address: the server takes them, as a host on the internet
        # whose provider does not filter sources would.
        for key in ("all", "default", f"{self.tag}sx"):
            self.exec("s", "sysctl", "-qw", f"net.ipv4.conf.{key}.rp_filter=0")
        # Plain masquerade: one public port per local port, answers only from
        # where the PC sent to.
        self.exec("r", "nft", "-f", "-", input=f"""
table ip nat {{
  chain postrouting {{
    type nat hook postrouting priority 100; policy accept;
    oifname "{wan}" masquerade
  }}
}}
table ip filter {{
  chain forward {{
    type filter hook forward priority 0; policy drop;
    ct state established,related accept
    iifname "{lan}" oifname "{wan}" accept
  }}
}}
""")

    def start(self, name, command, ready=None, log_name="server.log"):
        log = open(os.path.join(self.workdir, log_name), "w+")
        process = subprocess.Popen([*inside(self.ns(name)), *command], stdout=log,
                                   stderr=subprocess.STDOUT)
        self.processes.append(process)
        deadline = time.monotonic() + 20
        while ready and time.monotonic() < deadline:
            log.seek(0)
            if ready(log.read()):
                return process
            if process.poll() is not None:
                break
            time.sleep(0.05)
        log.seek(0)
        if ready:
            raise RuntimeError(f"{command[0]} did not start:\n{log.read()}")
        return process

    def start_service(self, service, *extra):
        self.start("s", [service, "--listen", f"{SERVER}:80", "--stun-listen", f"{SERVER}:3478",
                         "--stun-other", OTHER, *extra],
                   ready=lambda text: text.count("STUN on") == 4)

    def start_turnserver(self):
        # coturn's own RFC 5780 server: two addresses, 3478 and its alternate 3479.
        self.start("s", ["turnserver", "-n", "--no-tls", "--no-dtls", "--no-tcp", "--stun-only",
                         "--no-cli", "-L", SERVER, "-L", OTHER, "-p", "3478",
                         "--alt-listening-port", "3479", "--log-file", "stdout",
                         "--pidfile", os.path.join(self.workdir, "turnserver.pid")],
                   ready=lambda text: "Total General servers" in text or "turn server id" in text)
        time.sleep(0.5)

    def metrics(self):
        text = self.exec("s", sys.executable, "-c",
                         "import urllib.request;print(urllib.request.urlopen("
                         "'http://127.0.0.1:9814/metrics',timeout=5).read().decode())").stdout
        values = {}
        for line in text.splitlines():
            if line and not line.startswith("#"):
                name, value = line.rsplit(" ", 1)
                values[name] = int(value)
        return values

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


def expect(condition, what):
    if not condition:
        raise AssertionError(what)


def natdiscovery(net):
    """coturn's RFC 5780 client from the PC: its mapping and filtering
    verdicts, and its whole output."""
    out = net.exec("p", "turnutils_natdiscovery", "-m", "-f", SERVER).stdout
    return out, re.findall(r"NAT with ([^!\n]*)!", out)


def mapped_address(net, where="p"):
    # Its RFC 5780 part waits without end for answers a NAT filters: the
    # first answer, printed at once, is what counts here.
    out = net.exec(where, "timeout", "5", "turnutils_stunclient", SERVER, check=False).stdout
    found = re.findall(r"UDP reflexive addr: ([0-9.]+):(\d+)", out)
    expect(found, f"turnutils_stunclient saw no mapped address:\n{out}")
    return found[0][0], out


def stunclient_gets_the_routers_address(net, service):
    net.start_service(service)
    sniffer = Sniffer(net)
    address, out = mapped_address(net)
    expect(address == ROUTER_WAN, f"mapped address {address}, not {ROUTER_WAN}:\n{out}")
    return "\n     ".join([f"mapped to {address}", *amplification(sniffer.stop())])


def natdiscovery_agrees_with_coturns_server(net, service):
    net.start_turnserver()
    reference, reference_verdicts = natdiscovery(net)
    turnserver = net.processes.pop()
    turnserver.terminate()
    turnserver.wait(timeout=10)
    net.start_service(service)
    sniffer = Sniffer(net)
    ours, our_verdicts = natdiscovery(net)
    # Padded, from a host with no NAT in front, where every answer arrives.
    padded = net.exec("x", "turnutils_natdiscovery", "-m", "-f", "-P", SERVER).stdout
    expect(re.findall(r"NAT with ([^!\n]*)!", padded) ==
           ["Endpoint Independent Mapping", "Endpoint Independent Filtering"],
           f"padded, from the stranger:\n{padded}")
    sizes = amplification(sniffer.stop())
    expect(our_verdicts, f"no verdict against quorvel-service:\n{ours}")
    expect(our_verdicts == reference_verdicts,
           f"quorvel-service:\n{ours}\ncoturn's turnserver:\n{reference}")
    metrics = net.metrics()
    expect(metrics['quorvel_stun_answers_total{kind="success"}'] > 0, f"{metrics}")
    return "\n     ".join(["; ".join(our_verdicts), *sizes])


def stun_request(transaction, attributes=b"", source_port=None):
    header = struct.pack("!HHI", 0x0001, len(attributes), 0x2112A442) + transaction
    return header + attributes


def attribute(kind, value):
    padded = value + b"\0" * (-len(value) % 4)
    return struct.pack("!HH", kind, len(value)) + padded


def forged_udp(source, source_port, destination, destination_port, payload):
    """An IPv4 datagram with any source address; the kernel fills in the
    header's length, id and checksum. UDP checksum 0: none."""
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 0, 0, 0, 64, socket.IPPROTO_UDP, 0,
                     socket.inet_aton(source), socket.inet_aton(destination))
    udp = struct.pack("!HHHH", source_port, destination_port, 8 + len(payload), 0)
    return ip + udp + payload


FLOOD_SENDER = r"""
import socket, sys
packets = [bytes.fromhex(line) for line in sys.stdin.read().split()]
raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
for packet in packets:
    raw.sendto(packet, (socket.inet_ntoa(packet[16:20]), 0))
"""

# Every UDP datagram to or from the server's STUN ports, on every interface,
# until told to stop (a line on stdin); then one JSON line each: direction,
# peer, STUN payload (hex).
SNIFFER = r"""
import json, select, socket, struct, sys
# ETH_P_ALL: a socket for one protocol alone sees no outgoing packets.
sniffer = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(0x0003))
# Room for a whole flood: on a busy machine this loop falls behind, and with
# the default buffer the kernel dropped the answers it was there to count.
SO_RCVBUFFORCE = 33
sniffer.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, 32 << 20)
print("ready", flush=True)
seen = []
while True:
    ready, _, _ = select.select([sniffer, sys.stdin], [], [])
    if sys.stdin in ready:
        break
    packet, where = sniffer.recvfrom(65535)
    if (where[1] != 0x0800 or packet[9] != socket.IPPROTO_UDP
            or where[2] not in (socket.PACKET_OUTGOING, socket.PACKET_HOST)):
        continue
    header = (packet[0] & 15) * 4
    source_port, destination_port = struct.unpack("!HH", packet[header:header + 4])
    outgoing = where[2] == socket.PACKET_OUTGOING
    if (source_port if outgoing else destination_port) not in (3478, 3479):
        continue
    peer = socket.inet_ntoa(packet[16:20] if outgoing else packet[12:16])
    seen.append({"out": outgoing, "peer": peer,
                 "port": destination_port if outgoing else source_port,
                 "stun": packet[header + 8:].hex()})
for entry in seen:
    print(json.dumps(entry))
"""


class Sniffer:
    def __init__(self, net):
        self.process = subprocess.Popen([*inside(net.ns("s")), sys.executable, "-c", SNIFFER],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        net.processes.append(self.process)
        expect(self.process.stdout.readline().strip() == "ready", "the sniffer did not start")

    def stop(self):
        time.sleep(0.3)
        self.process.stdin.write("stop\n")
        self.process.stdin.flush()
        return [json.loads(line) for line in self.process.stdout.read().splitlines() if line]


ATTRIBUTE_NAMES = {0x0003: "CHANGE-REQUEST", 0x0026: "PADDING", 0x0027: "RESPONSE-PORT",
                   0x8022: "SOFTWARE", 0x8028: "FINGERPRINT"}


def request_kind(payload):
    """A request's attributes by name, CHANGE-REQUEST with its flags."""
    names, at = [], 20
    while at + 4 <= len(payload):
        kind, length = struct.unpack("!HH", payload[at:at + 4])
        name = ATTRIBUTE_NAMES.get(kind, f"0x{kind:04x}")
        if kind == 0x0003 and length == 4:
            flags = struct.unpack("!I", payload[at + 4:at + 8])[0]
            name += {0: "()", 2: "(port)", 4: "(address)", 6: "(address, port)"}.get(flags, "(?)")
        names.append(name)
        at += 4 + length + (-length % 4)
    return "Binding" + "".join(f" {name}" for name in names)


def amplification(packets):
    """Each request kind the clients sent, with the bytes of its answer: the
    STUN message alone, and the whole IPv4 datagram (28 bytes more each)."""
    answers = {p["stun"][16:40]: len(p["stun"]) // 2 for p in packets if p["out"]}
    kinds = {}
    for p in packets:
        if p["out"] or p["stun"][:4] != "0001":
            continue
        payload = bytes.fromhex(p["stun"])
        answer = answers.get(p["stun"][16:40])
        if answer is not None:
            kinds[request_kind(payload)] = (len(payload), answer)
    lines = []
    for kind, (size_in, size_out) in sorted(kinds.items()):
        lines.append(f"{kind}: {size_in} -> {size_out} bytes, {size_out / size_in:.2f} "
                     f"({(size_out + 28) / (size_in + 28):.2f} on the wire)")
        # The largest bare answer: header and three IPv4 addresses with a FINGERPRINT.
        expect(size_out <= max(size_in, 20 + 3 * 12 + 8), f"answer too long: {lines[-1]}")
    return lines


def forged_flood_gets_the_victim_its_limit_alone(net, service):
    net.start_service(service, "--rate", "1", "--burst", str(BURST),
                      "--stun-answers-per-datagram", str(ANSWERS_PER_DATAGRAM))
    sniffer = Sniffer(net)

    victim_port = 40000
    xor_forged = attribute(0x0020, struct.pack("!BBH4s", 0, 1, 53 ^ 0x2112,
                                               bytes(a ^ b for a, b in zip(socket.inet_aton("11.80.20.2"),
                                                                           b"\x21\x12\xa4\x42"))))
    hostile = [
        ("plain", attribute(0x8022, b"x" * 4)),
        ("change address and port", attribute(0x0003, struct.pack("!I", 6))),
        ("response port", attribute(0x0027, struct.pack("!HH", 41000, 0))),
        ("forged XOR-MAPPED-ADDRESS", xor_forged),
        ("malformed", b"\x00\x20\x00\x40"),
        ("huge", attribute(0x0026, b"\0" * 4000)),
    ]
    packets = []
    for i in range(400):
        name, attrs = hostile[i % len(hostile)]
        payload = stun_request(struct.pack("!III", 0x51, 0, i), attrs)
        if name == "malformed":
            payload = payload[:-2]
        packets.append(forged_udp(ROUTER_WAN, victim_port, SERVER, 3478 + i % 2, payload))
    started = time.monotonic()
    net.exec("x", sys.executable, "-c", FLOOD_SENDER, input="\n".join(p.hex() for p in packets))
    flood_seconds = time.monotonic() - started
    # A stranger of its own, honest, is served while the victim's bucket is empty.
    address, out = mapped_address(net, where="x")
    expect(address == STRANGER, f"the stranger's own request: {address}\n{out}")
    seen = collections.Counter(f"{p['peer']}:{p['port']}" for p in sniffer.stop() if p["out"])
    to_victim = sum(count for where, count in seen.items() if where.startswith(ROUTER_WAN + ":"))
    elsewhere = {where: count for where, count in seen.items()
                 if not where.startswith(ROUTER_WAN + ":") and not where.startswith(STRANGER + ":")}
    expect(not elsewhere, f"answers went elsewhere: {elsewhere}")
    # One datagram a minute refills an eighth of an answer a second.
    allowed = BUCKET_ANSWERS + int(flood_seconds * ANSWERS_PER_DATAGRAM / 60) + 1
    expect(0 < to_victim <= allowed, f"{to_victim} answers to the victim, {allowed} allowed: {seen}")
    ports = {int(where.rsplit(":", 1)[1]) for where in seen if where.startswith(ROUTER_WAN + ":")}
    expect(ports <= {victim_port, 41000}, f"answers to ports {ports}")
    metrics = net.metrics()
    limited = metrics['quorvel_stun_dropped_total{reason="rate_limited"}']
    expect(limited > 0, f"nothing rate limited: {metrics}")
    expect(metrics['quorvel_stun_dropped_total{reason="not_stun"}'] > 0, f"{metrics}")
    return (f"{to_victim} answers to the victim for {len(packets)} forged requests "
            f"(at most {allowed}), {limited} rate limited, none elsewhere")


CASES = [
    ("stunclient", stunclient_gets_the_routers_address),
    ("natdiscovery", natdiscovery_agrees_with_coturns_server),
    ("forged_flood", forged_flood_gets_the_victim_its_limit_alone),
]


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    os.environ["PATH"] = os.environ.get("PATH", "") + ":/usr/sbin:/sbin"
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    service = os.path.abspath(sys.argv[1])
    reason = skip_reason()
    if reason:
        print(f"skipped: {reason}")
        return SKIP
    wanted = sys.argv[2:]
    failed = 0
    for name, case in CASES:
        if wanted and name not in wanted:
            continue
        with tempfile.TemporaryDirectory(prefix="quorvel-stun-") as workdir:
            net = None
            try:
                net = Network(workdir)
                print(f"ok   {name}: {case(net, service)}")
            except Exception as error:  # one case's failure must not stop the others
                failed += 1
                log = os.path.join(workdir, "server.log")
                tail = "".join(open(log).readlines()[-20:]) if os.path.exists(log) else ""
                print(f"FAIL {name}: {error}\n{tail}")
            finally:
                if net:
                    net.close()
        sys.stdout.flush()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
