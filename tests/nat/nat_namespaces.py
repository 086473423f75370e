#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""quorvel-check --nat behind nftables routers of each kind, in the network
namespaces tests/stun builds (a PC behind a router, a server with two
addresses):

    pc 192.168.82.2 -- router (the kind's rules) -- server 11.80.14.1 and .2

The carrier_grade kinds put the provider's NAT in front of the home router,
with shared address space (RFC 6598) between the two:

    pc 192.168.82.2 -- home router -- 100.64.8.0/24 -- carrier NAT -- server

For each kind, in a fresh network each time (the router's conntrack table
remembers every test): coturn's turnutils_natdiscovery against coturn's
turnserver (mapping from a port of its own, filtering from UDP 8014, as
Quorvel tests them), then Quorvel's client against the same turnserver,
then Quorvel's client against quorvel-service's STUN endpoint, in JSON and
in words. All three must give the same mapping and filtering verdicts, and
those the router's rules make; Quorvel's hairpin verdict must be what the
router's rules do (coturn's own hairpin test is not compared: it takes any
datagram that comes back as its own).

Exits 77 (skipped) where namespaces or coturn are not available.
Usage: nat_namespaces.py [--wine WINE_RUN PREFIX] QUORVEL_CHECK QUORVEL_SERVICE [KIND...]

With --wine, QUORVEL_CHECK is quorvel-check.exe, run on the PC under Wine
(through WINE_RUN, scripts/wine-run.sh) in PREFIX, the test's own, with the
same expectations. Each kind runs once there: against turnserver with
--json and against the service in words, in turn (a fresh network, and so a
fresh Wine server, costs seconds); coturn's own client is left to the Linux
run, since it checks the lab, not the program.
"""
import json
import os
import re
import signal
import sys
import tempfile
import time

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "stun"))
sys.path.insert(0, os.path.join(HERE, "..", "diagnose"))
from router_namespaces import run  # noqa: E402
from stun_namespaces import (PC, ROUTER_LAN, ROUTER_WAN, SERVER, Network, expect,  # noqa: E402
                             skip_reason)

PORT = 8014
EIM, ADM, APDM = "endpoint-independent", "address-dependent", "address-and-port-dependent"


def ruleset(wan, lan, kind, public=ROUTER_WAN):
    """The router's whole ruleset. Every kind masquerades what goes out and
    forwards what a conntrack entry or a DNAT rule lets in. PUBLIC is the
    router's own outside address."""
    masquerade = {"random": "masquerade fully-random"}.get(kind, "masquerade")
    prerouting, postrouting, forward = [], [], []
    if kind in ("open", "open_hairpin"):
        # A static forward of the checked port; with hairpinning, also for
        # what the LAN sends to the public address, which then leaves the
        # router with the router's address so that the answer comes back
        # through it.
        match = f'ip daddr {public}' if kind == "open_hairpin" else f'iifname "{wan}"'
        prerouting.append(f"{match} udp dport {PORT} dnat to {PC}:{PORT}")
        if kind == "open_hairpin":
            postrouting.append(f'iifname "{lan}" oifname "{lan}" ct status dnat masquerade')
    if kind == "address_filter":
        # Any port of a host the checked port sent to gets in.
        forward.append(f'iifname "{lan}" oifname "{wan}" udp sport {PORT} '
                       "update @contacted { ip daddr }")
        prerouting.append(f'iifname "{wan}" ip saddr @contacted udp dport {PORT} '
                          f"dnat to {PC}:{PORT}")
    return f"""
flush ruleset
table ip router {{
  set contacted {{
    type ipv4_addr; flags dynamic, timeout; timeout 60s;
  }}
  chain prerouting {{
    type nat hook prerouting priority -100; policy accept;
    {chr(10).join(prerouting)}
  }}
  chain postrouting {{
    type nat hook postrouting priority 100; policy accept;
    {chr(10).join(postrouting)}
    oifname "{wan}" {masquerade}
  }}
  chain forward {{
    type filter hook forward priority 0; policy drop;
    {chr(10).join(forward)}
    ct state established,related accept
    ct status dnat accept
    iifname "{lan}" oifname "{wan}" accept
  }}
}}
"""


# Each kind: its rules' mapping, filtering and hairpinning.
KINDS = {
    "open": (EIM, EIM, "no"),
    "open_hairpin": (EIM, EIM, "yes"),
    "masquerade": (EIM, APDM, "no"),
    "random": (APDM, APDM, "no"),
    "address_filter": (EIM, ADM, "no"),
    # Behind the carrier's NAT, the stricter of the two filters and the
    # worse of the two mappings hold, and only the carrier could hairpin.
    "carrier_grade": (EIM, APDM, "no"),
    "carrier_grade_random": (APDM, APDM, "no"),
}
# The carrier-grade kinds: the carrier's rules, then the home router's. A
# port-preserving masquerade in front of a home router that forwards the port
# and hairpins: neither the forward nor the hairpin rule gets past the
# carrier. A mobile network's carrier NAT that takes a new port for each
# destination, in front of a plain home router: only a relay helps.
CARRIER_KINDS = {
    "carrier_grade": ("masquerade", "open_hairpin"),
    "carrier_grade_random": ("random", "masquerade"),
}
CARRIER_LAN = "100.64.8.1"
HOME_WAN = "100.64.8.2"


class RouterNetwork(Network):
    def __init__(self, workdir, kind):
        self.kind = kind
        super().__init__(workdir)

    def _build(self):
        super()._build()
        if self.kind not in CARRIER_KINDS:
            self.exec("r", "nft", "-f", "-",
                      input=ruleset(f"{self.tag}rs", f"{self.tag}rp", self.kind))
            return
        # The router tests/stun built becomes the carrier's, and a home
        # router takes its place in front of the PC.
        carrier, home = CARRIER_KINDS[self.kind]
        run("ip", "netns", "add", self.ns("h"))
        self.namespaces.append("h")
        self.exec("h", "ip", "link", "set", "lo", "up")
        self.exec("r", "ip", "link", "del", f"{self.tag}rp")
        self._link("r", [CARRIER_LAN], "h", HOME_WAN)
        self._link("h", [ROUTER_LAN], "p", PC)
        self.exec("p", "ip", "route", "add", "default", "via", ROUTER_LAN)
        self.exec("h", "ip", "route", "add", "default", "via", CARRIER_LAN)
        self.exec("h", "sysctl", "-qw", "net.ipv4.ip_forward=1")
        self.exec("r", "nft", "-f", "-", input=ruleset(f"{self.tag}rs", f"{self.tag}rh", carrier))
        self.exec("h", "nft", "-f", "-",
                  input=ruleset(f"{self.tag}hr", f"{self.tag}hp", home, public=HOME_WAN))


def coturn_words(found):
    return {"Endpoint Independent": EIM, "Address Dependent": ADM,
            "Address and Port Dependent": APDM}.get(found.strip(), found)


def natdiscovery_verdicts(net):
    """coturn's client: mapping from a port of its own, filtering from the
    checked port."""
    mapping = net.exec("p", "turnutils_natdiscovery", "-m", SERVER).stdout
    filtering = net.exec("p", "turnutils_natdiscovery", "-f", "-L", PC, "-l", str(PORT),
                         SERVER).stdout
    found_mapping = re.findall(r"NAT with (.*) Mapping", mapping)
    found_filtering = re.findall(r"NAT with (.*) Filtering", filtering)
    expect(found_mapping and found_filtering,
           f"no verdict from turnutils_natdiscovery:\n{mapping}\n{filtering}")
    return coturn_words(found_mapping[0]), coturn_words(found_filtering[0])


def quorvel_nat(kind, workdir, programs, server_name, *extra):
    """quorvel-check --nat from the PC in a fresh network of KIND against
    SERVER_NAME: its output (Windows line ends made Linux ones) and seconds."""
    net = RouterNetwork(workdir, kind)
    wine = programs.get("wine")
    try:
        if server_name == "turnserver":
            net.start_turnserver()
        else:
            net.start_service(programs["service"])
        check = wine.start(net.ns("p")) if wine else [programs["check"]]
        started = time.monotonic()
        out = net.exec("p", *check, "--nat", "--stun", SERVER, *extra, check=False)
        seconds = time.monotonic() - started
    finally:
        if wine:
            wine.stop()
        net.close()
    expect(out.returncode == 0, f"quorvel-check --nat {' '.join(extra)} against {server_name} "
                                f"exited {out.returncode}:\n{out.stdout}{out.stderr}")
    return out.stdout.replace("\r\n", "\n"), seconds


def check_json(out, kind):
    mapping, filtering, hairpinning = KINDS[kind]
    result = json.loads(out)
    got = (result["mapping"], result["filtering"], result["hairpinning"])
    expect(result["result"] == "done" and got == (mapping, filtering, hairpinning), out)
    expect(result["publicAddress"].startswith(ROUTER_WAN + ":"), out)
    return f"peers {result['peerReach']}"


def check_words(text, kind):
    mapping, filtering, hairpinning = KINDS[kind]
    expect(f"Public address: {ROUTER_WAN}:" in text and f"Mapping: {mapping} (" in text
           and f"Filtering: {filtering} (" in text and f"Hairpinning: {hairpinning}\n" in text,
           text)
    words = {(EIM, EIM): "peers can reach you directly after you contact them",
             (EIM, ADM): "peers can reach you directly after you contact them",
             (EIM, APDM): "only peers you contacted, from the port you contacted"}.get(
        (mapping, filtering), "direct connections will mostly fail: a relay is needed")
    expect(f"\n{words}\n" in text, text)
    expect(("players on your own network must use your LAN address" in text)
           == (hairpinning == "no"), text)
    return f'"{words}"'


# Each run: the server asked, and the output's form: JSON, or words (None).
LINUX_RUNS = (("turnserver", "--json"), ("quorvel-service", "--json"), ("quorvel-service", None))
# Under Wine a fresh network costs a Wine server's start (5 to 6 s, against
# 1 s for the run): each kind once, the server and the output alternating.
WINE_RUNS = (("turnserver", "--json"), ("quorvel-service", None))


def run_kind(kind, programs, workdir, runs=LINUX_RUNS):
    mapping, filtering, hairpinning = KINDS[kind]
    lines = []
    if "wine" not in programs:
        net = RouterNetwork(workdir, kind)
        try:
            net.start_turnserver()
            reference = natdiscovery_verdicts(net)
        finally:
            net.close()
        expect(reference == (mapping, filtering),
               f"turnutils_natdiscovery says {reference}, the rules make {(mapping, filtering)}")
        lines.append(f"turnutils_natdiscovery: {reference[0]} mapping, {reference[1]} filtering")
    for server_name, form in runs:
        out, seconds = quorvel_nat(kind, workdir, programs, server_name, *([form] if form else []))
        try:
            said = check_json(out, kind) if form else check_words(out, kind)
        except AssertionError as error:
            raise AssertionError(f"quorvel-check {form or '(words)'} against {server_name}: "
                                 f"{error}") from None
        lines.append(f"quorvel-check {form or '(words)'} against {server_name}: {mapping} "
                     f"mapping, {filtering} filtering, hairpinning {hairpinning}, {said} "
                     f"({seconds:.2f} s)")
    return "\n     ".join(lines)


def main():
    arguments = sys.argv[1:]
    wine_arguments = None
    if arguments[:1] == ["--wine"] and len(arguments) >= 3:
        wine_arguments = [os.path.abspath(argument) for argument in arguments[1:3]]
        arguments = arguments[3:]
    if len(arguments) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    os.environ["PATH"] = os.environ.get("PATH", "") + ":/usr/sbin:/sbin"
    # CTest's timeout ends the script with SIGTERM: the namespaces still go.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    programs = {"check": os.path.abspath(arguments[0]), "service": os.path.abspath(arguments[1])}
    wine = None
    if wine_arguments:
        from wine_in_namespace import WineInNamespace
        # The NAT test never stops the program: no console events to send.
        wine = WineInNamespace(*wine_arguments, None, programs["check"])
    reason = skip_reason() or (wine and wine.skip_reason())
    if reason:
        print(f"skipped: {reason}")
        return SKIP
    if wine:
        wine.prepare()
        programs["wine"] = wine
    wanted = arguments[2:]
    failed = 0
    for number, kind in enumerate(kind for kind in KINDS if not wanted or kind in wanted):
        plan = {"runs": (WINE_RUNS[number % len(WINE_RUNS)],)} if wine else {}
        with tempfile.TemporaryDirectory(prefix="quorvel-nat-") as workdir:
            try:
                print(f"ok   {kind}: {run_kind(kind, programs, workdir, **plan)}")
            except Exception as error:  # one kind's failure must not stop the others
                failed += 1
                print(f"FAIL {kind}: {error}")
        sys.stdout.flush()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
