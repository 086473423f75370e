#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Asks the service at HOST for a datagram and waits for it.

Usage: unit-request HOST PORT. Exits 0 once the datagram arrived, 1 otherwise,
and prints the service's reply. The service may still be starting: the
request is retried for a few seconds while the connection is refused.
"""
import socket
import sys
import time


def main() -> int:
    host, port = sys.argv[1], int(sys.argv[2])
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("0.0.0.0", 0))
    udp.settimeout(5)
    target = udp.getsockname()[1]
    request = (f"GET /cgi-bin/brennix.cgi?u=sendudp={target} HTTP/1.1\r\n"
               f"Host: {host}\r\nConnection: close\r\n\r\n").encode()
    deadline = time.monotonic() + 10
    while True:
        try:
            with socket.create_connection((host, port), timeout=5) as tcp:
                tcp.sendall(request)
                reply = b""
                while chunk := tcp.recv(4096):
                    reply += chunk
            break
        except ConnectionRefusedError:
            if time.monotonic() > deadline:
                print("the service refuses connections", file=sys.stderr)
                return 1
            time.sleep(0.1)
    print(reply.decode(errors="replace").splitlines()[0] if reply else "(no reply)")
    print(reply.decode(errors="replace").rsplit("\r\n", 1)[-1])
    try:
        data, sender = udp.recvfrom(2048)
    except socket.timeout:
        print("no datagram within 5 s", file=sys.stderr)
        return 1
    print(f"datagram from {sender[0]}:{sender[1]}: {data!r}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
