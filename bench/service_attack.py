#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""One attack on quorvel-service over loopback while a well-behaved client
checks now and then, as Quorvel does: a new connection, one request for a
datagram, the reply read to the end.

Usage: service_attack.py PORT ATTACK SECONDS
ATTACK: none | hoarders | slowloris | nonreaders
Prints one line of JSON: the well-behaved client's attempts, successes and
latencies (p50, p99), and what the attack held open at the end.

The attack runs in a process of its own at the lowest CPU priority: on a
machine where it must share a core with wrk and the well-behaved client, it
takes what they leave, as an attacker's own machines would cost them nothing.
It needs little CPU to hold what it holds, which the JSON shows."""
import json
import multiprocessing
import os
import selectors
import socket
import sys
import time

PORT, ATTACK, SECONDS = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
deadline = time.monotonic() + SECONDS
stop = multiprocessing.Event()


def connect_from(source):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((source, 0))
    s.setblocking(False)
    s.connect_ex(("127.0.0.1", PORT))
    return s


def hoarders():
    # 992 keep-alive connections from 32 hosts of 32 networks, each asking
    # every 12 s so that the idle limit never closes it; closed ones come back.
    sources = [f"127.{10 + i}.0.1" for i in range(32)]
    wanted = [(source, n) for source in sources for n in range(31)]
    held, asked = {}, {}
    sel = selectors.DefaultSelector()
    while not stop.is_set():
        now = time.monotonic()
        for slot in wanted:
            if slot not in held:
                try:
                    s = connect_from(slot[0])
                except OSError:
                    continue
                held[slot] = s
                asked[slot] = now - 12 + (hash(slot) % 1200) / 100
                sel.register(s, selectors.EVENT_READ, slot)
        for slot, s in list(held.items()):
            if now - asked[slot] >= 12:
                asked[slot] = now
                try:
                    s.send(b"GET /x HTTP/1.1\r\nHost: x\r\n\r\n")
                except OSError:
                    pass
        for key, _ in sel.select(timeout=0.2):
            slot = key.data
            try:
                data = key.fileobj.recv(4096)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if not data:
                sel.unregister(key.fileobj)
                key.fileobj.close()
                held.pop(slot, None)
    return len(held)


def slowloris():
    # New connections at about 100 a second up to 1000 held, each silent for
    # 8 s, then a request line and a header line every 2 s, never the end;
    # closed ones come back.
    held = []  # [socket, opened, request line sent]
    sources = [f"127.{50 + i}.0.1" for i in range(32)]
    n = 0
    last_drip = time.monotonic()
    while not stop.is_set():
        if len(held) < 1000:
            try:
                held.append([connect_from(sources[n % len(sources)]), time.monotonic(), False])
                n += 1
            except OSError:
                pass
        time.sleep(1 / 100)
        now = time.monotonic()
        if now - last_drip > 2:
            last_drip = now
            alive = []
            for entry in held:
                try:
                    if now - entry[1] > 8:
                        entry[0].send(b"X-a: b\r\n" if entry[2] else b"GET / HTTP/1.1\r\n")
                        entry[2] = True
                    elif entry[0].recv(1, socket.MSG_PEEK) == b"":
                        raise ConnectionResetError
                    alive.append(entry)
                except (BlockingIOError, InterruptedError):
                    alive.append(entry)
                except OSError:
                    entry[0].close()
            held = alive
    return len(held)


def nonreaders():
    # 256 connections that pipeline requests as fast as they are taken and
    # never read a reply.
    sources = [f"127.{90 + i}.0.1" for i in range(8)]
    request = b"GET /x HTTP/1.1\r\nHost: x\r\n\r\n" * 64
    held = []
    while not stop.is_set():
        while len(held) < 256:
            try:
                s = connect_from(sources[len(held) % len(sources)])
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                held.append(s)
            except OSError:
                break
        alive = []
        for s in held:
            try:
                s.send(request)
                alive.append(s)
            except (BlockingIOError, InterruptedError):
                alive.append(s)
            except OSError:
                s.close()
        held = alive
        time.sleep(0.01)
    return len(held)


def well_behaved(results):
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 0))
    port = udp.getsockname()[1]
    request = (f"GET /cgi-bin/brennix.cgi?u=sendudp={port} HTTP/1.1\r\n"
               "Host: x\r\nConnection: close\r\n\r\n").encode()
    time.sleep(min(3.0, SECONDS / 3))  # let the attack take hold first
    while time.monotonic() < deadline:
        start = time.monotonic()
        ok = False
        try:
            with socket.create_connection(("127.0.0.1", PORT), timeout=5) as s:
                s.sendall(request)
                reply = b""
                while chunk := s.recv(4096):
                    reply += chunk
                ok = reply.startswith(b"HTTP/1.1 200")
        except OSError:
            pass
        results.append((ok, time.monotonic() - start))
        time.sleep(0.05)


def run_attack(name, held):
    os.nice(19)
    held.put({"none": lambda: 0, "hoarders": hoarders, "slowloris": slowloris,
              "nonreaders": nonreaders}[name]())


if __name__ == "__main__":
    held = multiprocessing.Queue()
    attacker = multiprocessing.Process(target=run_attack, args=(ATTACK, held))
    attacker.start()
    results = []
    well_behaved(results)
    stop.set()
    attack_held = held.get()
    attacker.join()
    latencies = sorted(t for ok, t in results if ok)

    def percentile(p):
        return round(latencies[min(len(latencies) - 1, int(p * len(latencies)))] * 1000, 1) \
            if latencies else None

    print(json.dumps({"attack": ATTACK, "attempts": len(results),
                      "successes": sum(ok for ok, _ in results),
                      "p50_ms": percentile(0.5), "p99_ms": percentile(0.99),
                      "attack_held": attack_held}))
