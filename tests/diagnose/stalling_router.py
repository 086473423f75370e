#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""A router that answers the SSDP search but never answers the HTTP request
for its description: quorvel-check must give up on it by itself.

Usage: stalling_router.py LAN_ADDRESS   (runs until terminated)
"""
import select
import socket
import struct
import sys

SSDP_GROUP, SSDP_PORT, HTTP_PORT = "239.255.255.250", 1900, 5000


def main():
    lan = sys.argv[1]
    held = []
    http = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    http.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    http.bind((lan, HTTP_PORT))
    http.listen(16)
    ssdp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    ssdp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ssdp.bind(("", SSDP_PORT))
    ssdp.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                    struct.pack("4s4s", socket.inet_aton(SSDP_GROUP), socket.inet_aton(lan)))
    print("ready", flush=True)
    while True:
        readable, _, _ = select.select([http, ssdp], [], [])
        if http in readable:
            connection, _ = http.accept()
            held.append(connection)  # accepted, read from never, answered never
        if ssdp in readable:
            request, sender = ssdp.recvfrom(2048)
            search = request.decode("latin-1")
            if not search.startswith("M-SEARCH"):
                continue
            st = next((line.split(":", 1)[1].strip() for line in search.split("\r\n")
                       if line.upper().startswith("ST:")), "upnp:rootdevice")
            reply = ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\n"
                     f"ST: {st}\r\nUSN: uuid:51a7c0de-8014-4c4c-9a9a-5ta11ed00000::{st}\r\n"
                     f"EXT:\r\nLOCATION: http://{lan}:{HTTP_PORT}/rootDesc.xml\r\n\r\n")
            ssdp.sendto(reply.encode(), sender)


if __name__ == "__main__":
    main()
