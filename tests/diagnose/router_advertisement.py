#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Sends one router advertisement (RFC 4861) on INTERFACE to all nodes: this
router is a default router, and PREFIX/64 is on the link for stateless
address autoconfiguration, as a home router's radvd or odhcpd says it.

    router_advertisement.py INTERFACE PREFIX

Waits (up to 5 s) until the interface's link-local address has passed its
duplicate address detection: hosts take advertisements from a link-local
source only.
"""
import socket
import struct
import subprocess
import sys
import time

ROUTER_ADVERTISEMENT = 134
PREFIX_INFORMATION = 3
ON_LINK, AUTONOMOUS = 0x80, 0x40


def wait_for_link_local(interface):
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        shown = subprocess.run(["ip", "-6", "-o", "addr", "show", "dev", interface, "scope", "link"],
                               capture_output=True, text=True, check=True).stdout
        if shown and "tentative" not in shown:
            return
        time.sleep(0.05)
    raise SystemExit(f"{interface} has no usable link-local address")


def main():
    interface, prefix = sys.argv[1:3]
    wait_for_link_local(interface)
    index = socket.if_nametoindex(interface)
    # Type, code, checksum (the kernel's), hop limit, flags, router lifetime,
    # reachable time, retransmission timer.
    message = struct.pack("!BBHBBHII", ROUTER_ADVERTISEMENT, 0, 0, 64, 0, 1800, 0, 0)
    # Prefix information: length 4 (32 bytes), /64, valid 1 day, preferred 4 h.
    message += struct.pack("!BBBBIII", PREFIX_INFORMATION, 4, 64, ON_LINK | AUTONOMOUS,
                           86400, 14400, 0) + socket.inet_pton(socket.AF_INET6, prefix)
    sender = socket.socket(socket.AF_INET6, socket.SOCK_RAW, socket.IPPROTO_ICMPV6)
    # Hosts drop advertisements that crossed a router: hop limit 255.
    sender.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_HOPS, 255)
    sender.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, index)
    sender.sendto(message, ("ff02::1", 0, 0, index))


if __name__ == "__main__":
    main()
