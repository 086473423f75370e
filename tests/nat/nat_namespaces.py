#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""quorvel-check --nat behind nftables routers of each kind, in the network
namespaces tests/stun builds (a PC behind a router, a server with two
addresses):

    pc 192.168.82.2 -- router (the kind's rules) -- server 11.80.14.1 and .2

For each kind, in a fresh network each time (the router's conntrack table
remembers every test): coturn's turnutils_natdiscovery against coturn's
turnserver (mapping from a port of its own, filtering from UDP 8014, as
Quorvel tests them), then Quorvel's client against the same turnserver,
then Quorvel's client against quorvel-service's STUN endpoint. All three
must give the same mapping and filtering verdicts, and those the router's
rules make; Quorvel's hairpin verdict must be what the router's rules do
(coturn's own hairpin test is not compared: it takes any datagram that comes
back as its own).

Exits 77 (skipped) where namespaces or coturn are not available.
Usage: nat_namespaces.py QUORVEL_CHECK QUORVEL_SERVICE [KIND...]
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
from stun_namespaces import PC, ROUTER_WAN, SERVER, Network, expect, skip_reason  # noqa: E402

PORT = 8014
EIM, ADM, APDM = "endpoint-independent", "address-dependent", "address-and-port-dependent"


def ruleset(wan, lan, kind):
    """The router's whole ruleset. Every kind masquerades what goes out and
    forwards what a conntrack entry or a DNAT rule lets in."""
    masquerade = {"random": "masquerade fully-random"}.get(kind, "masquerade")
    prerouting, postrouting, forward = [], [], []
    if kind in ("open", "open_hairpin"):
        # A static forward of the checked port; with hairpinning, also for
        # what the LAN sends to the public address, which then leaves the
        # router with the router's address so that the answer comes back
        # through it.
        match = f'ip daddr {ROUTER_WAN}' if kind == "open_hairpin" else f'iifname "{wan}"'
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
}


class RouterNetwork(Network):
    def __init__(self, workdir, kind):
        self.kind = kind
        super().__init__(workdir)

    def _build(self):
        super()._build()
        self.exec("r", "nft", "-f", "-", input=ruleset(f"{self.tag}rs", f"{self.tag}rp", self.kind))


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


def quorvel_nat(net, check, *extra):
    started = time.monotonic()
    out = net.exec("p", check, "--nat", "--stun", SERVER, *extra, check=False)
    seconds = time.monotonic() - started
    expect(out.returncode == 0, f"quorvel-check --nat {' '.join(extra)} exited "
                                f"{out.returncode}:\n{out.stdout}{out.stderr}")
    return out.stdout, seconds


def run_kind(kind, check, service, workdir):
    mapping, filtering, hairpinning = KINDS[kind]
    lines = []
    with_network = lambda: RouterNetwork(workdir, kind)  # noqa: E731

    net = with_network()
    try:
        net.start_turnserver()
        reference = natdiscovery_verdicts(net)
    finally:
        net.close()
    expect(reference == (mapping, filtering),
           f"turnutils_natdiscovery says {reference}, the rules make {(mapping, filtering)}")
    lines.append(f"turnutils_natdiscovery: {reference[0]} mapping, {reference[1]} filtering")

    for server_name in ("turnserver", "quorvel-service"):
        net = with_network()
        try:
            if server_name == "turnserver":
                net.start_turnserver()
            else:
                net.start_service(service)
            out, seconds = quorvel_nat(net, check, "--json")
        finally:
            net.close()
        result = json.loads(out)
        got = (result["mapping"], result["filtering"], result["hairpinning"])
        expect(result["result"] == "done" and got == (mapping, filtering, hairpinning),
               f"quorvel-check --nat against {server_name}: {out}")
        expect(result["publicAddress"].startswith(ROUTER_WAN + ":"), out)
        lines.append(f"quorvel-check against {server_name}: the same, hairpinning "
                     f"{hairpinning}, peers {result['peerReach']} ({seconds:.2f} s)")

    # The words, once per kind, against the service.
    net = with_network()
    try:
        net.start_service(service)
        text, _ = quorvel_nat(net, check)
    finally:
        net.close()
    expect(f"Mapping: {mapping} (" in text and f"Filtering: {filtering} (" in text
           and f"Hairpinning: {hairpinning}\n" in text, text)
    words = {(EIM, EIM): "peers can reach you directly after you contact them",
             (EIM, ADM): "peers can reach you directly after you contact them",
             (EIM, APDM): "only peers you contacted, from the port you contacted"}.get(
        (mapping, filtering), "direct connections will mostly fail: a relay is needed")
    expect(f"\n{words}\n" in text, text)
    expect(("players on your own network must use your LAN address" in text)
           == (hairpinning == "no"), text)
    return "\n     ".join(lines)


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    os.environ["PATH"] = os.environ.get("PATH", "") + ":/usr/sbin:/sbin"
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    check, service = (os.path.abspath(path) for path in sys.argv[1:3])
    reason = skip_reason()
    if reason:
        print(f"skipped: {reason}")
        return SKIP
    wanted = sys.argv[3:]
    failed = 0
    for kind in KINDS:
        if wanted and kind not in wanted:
            continue
        with tempfile.TemporaryDirectory(prefix="quorvel-nat-") as workdir:
            try:
                print(f"ok   {kind}: {run_kind(kind, check, service, workdir)}")
            except Exception as error:  # one kind's failure must not stop the others
                failed += 1
                print(f"FAIL {kind}: {error}")
        sys.stdout.flush()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
