#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""A router that speaks NAT-PMP (RFC 6886) and nothing newer: it answers a
PCP request with NAT-PMP's "unsupported version", as RFC 6887 section 9
expects of one. It grants every UDP mapping as asked and prints each request
in hex, one a line, after a first line "ready".

Usage: nat_pmp_only_router.py LAN_ADDRESS EXTERNAL_ADDRESS
"""
import socket
import struct
import sys
import time

UNSUPPORTED_VERSION = 1


def answer(request, external, started):
    epoch = int(time.monotonic() - started)
    if len(request) < 2:
        return None
    version, opcode = request[0], request[1]
    if version != 0:
        return struct.pack("!BBHI", 0, 0x80 | (opcode & 0x7F), UNSUPPORTED_VERSION, epoch)
    if opcode == 0:
        return struct.pack("!BBHI", 0, 0x80, 0, epoch) + socket.inet_aton(external)
    if opcode == 1 and len(request) >= 12:
        internal, suggested, lifetime = struct.unpack("!HHI", request[4:12])
        return struct.pack("!BBHIHHI", 0, 0x81, 0, epoch, internal,
                           suggested if lifetime else 0, lifetime)
    return None


def main():
    lan, external = sys.argv[1], sys.argv[2]
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind((lan, 5351))
    started = time.monotonic() - 100
    print("ready", flush=True)
    while True:
        request, client = server.recvfrom(2048)
        print(request.hex(), flush=True)
        reply = answer(request, external, started)
        if reply:
            server.sendto(reply, client)


if __name__ == "__main__":
    main()
