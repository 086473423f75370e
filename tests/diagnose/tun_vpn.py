#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""One end of a VPN for the namespace lab, as OpenVPN and wireguard-go are
made: a tun device whose packets travel in UDP datagrams to the other end.

    tun_vpn.py server DEVICE LISTEN_ADDRESS PORT
    tun_vpn.py client DEVICE SERVER_ADDRESS PORT [FIREWALL_MARK]

Makes DEVICE (a tun device) in the network namespace it runs in and prints
"ready"; the caller gives the device its address and routes. The server
answers whichever client last sent to it. The client's datagrams carry
FIREWALL_MARK when given, as wg-quick's do, so that its policy rule sends
them by the main table. Runs until it is ended.
"""
import fcntl
import os
import select
import socket
import struct
import sys

TUNSETIFF = 0x400454CA
IFF_TUN = 0x0001
IFF_NO_PI = 0x1000
SO_MARK = 36


def open_tun(name):
    device = os.open("/dev/net/tun", os.O_RDWR)
    fcntl.ioctl(device, TUNSETIFF, struct.pack("16sH", name.encode(), IFF_TUN | IFF_NO_PI))
    return device


def main():
    role, name, address, port = sys.argv[1:5]
    device = open_tun(name)
    link = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    peer = None
    if role == "server":
        link.bind((address, int(port)))
    else:
        if len(sys.argv) > 5:
            link.setsockopt(socket.SOL_SOCKET, SO_MARK, int(sys.argv[5]))
        peer = (address, int(port))
    print("ready", flush=True)
    while True:
        readable, _, _ = select.select([device, link], [], [])
        if device in readable:
            packet = os.read(device, 65535)
            if peer:
                link.sendto(packet, peer)
        if link in readable:
            packet, sender = link.recvfrom(65535)
            if role == "server":
                peer = sender
            os.write(device, packet)


if __name__ == "__main__":
    main()
