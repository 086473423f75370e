#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# quorvel-service against nginx serving a fixed 200 reply: same wrk load,
# alternating rounds. Then the service with its default limits under each
# attack (keep-alive hoarders from 32 addresses, slowloris, 256 clients that
# pipeline and never read): wrk's requests/s, a well-behaved client's success
# rate and latency, the service's memory and what its limits did.
# Usage: bench/service_bench.sh [build-dir]
# SERVICE=path runs another build of the service (one without a metrics
# listener is fine); ROUNDS, DURATION, CONNECTIONS, ATTACK_SECONDS tune it, and
# PARTS=compare or PARTS=attacks runs one part. DATAGRAMS=sink sends the
# datagrams into a socket on this host instead of letting them leave (below).
# Needs root: it runs in a network namespace of its own.
set -euo pipefail
self=$(readlink -f "$0")
cd "$(dirname "$0")/.."
datagrams=${DATAGRAMS:-leave}
case $datagrams in leave | sink) ;; *) echo "DATAGRAMS is leave or sink" >&2; exit 2 ;; esac
# Everything runs in a network namespace of its own, with only its loopback,
# so nothing the benchmark sends reaches another host or this one's services.
if [ -z "${QUORVEL_BENCH_NETNS:-}" ]; then
  exec env QUORVEL_BENCH_NETNS=1 unshare --net -- "$self" "$@"
fi
ip link set lo up
build=${1:-build}
service=${SERVICE:-$build/bin/quorvel-service}
connections=${CONNECTIONS:-50}
duration=${DURATION:-2s}
attack_seconds=${ATTACK_SECONDS:-12}
parts=${PARTS:-compare,attacks}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
# The soft limit up to the hard one: the service checks that it holds its caps.
ulimit -Sn "$(ulimit -Hn)"

metrics=()
# grep reads the whole help: with -q it could stop first, and the service's
# SIGPIPE would fail the pipeline now and then.
if "$service" --help | grep -- --metrics-listen >/dev/null; then metrics=(--metrics-listen none); fi
# Loopback stands for the internet here (older builds take the old name).
loopback=(--allow-forwarded-network 127.0.0.0/8)
service_port=18470
nginx_port=18471
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# A datagram for a checker on the internet leaves through a network card, and
# the checker's host does the receiving. On loopback the kernel would do that
# receiving too, on the service's core and charged to it. So by default the
# datagrams leave through loopback's egress and an nftables rule drops them
# there, where a card would take them: the kernel's whole send path runs,
# and nothing receives them. With DATAGRAMS=sink they go into a socket that
# never reads instead (what overflows its buffer is dropped quietly); sent to
# a closed port, each would also come back as an ICMP error.
python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1], flush=True)
time.sleep(1e9)' >"$work/sink" &
for _ in $(seq 50); do [ -s "$work/sink" ] && break; sleep 0.1; done
sink_port=$(cat "$work/sink")
if [ "$datagrams" = leave ]; then
  nft add table netdev bench
  nft add chain netdev bench egress "{ type filter hook egress device lo priority 0; }"
  nft add rule netdev bench egress udp dport "$sink_port" counter drop
fi
target="/cgi-bin/brennix.cgi?u=sendudp=$sink_port"
# A process's CPU time so far, user and system, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rate() { taskset -c 0 wrk -t1 -c"$1" -d"$2" "http://127.0.0.1:$3$target" | awk '/Requests\/sec/ {print $2}'; }

if [[ $parts == *compare* ]]; then
taskset -c 1 "$service" --listen 127.0.0.1:$service_port --rate 1000000000 --burst 1000000000 \
  --max-connections 5000 --max-connections-per-address 5000 "${loopback[@]}" "${metrics[@]}" \
  2>"$work/service.log" &
service_pid=$!

# Both write one log line per request, and both run on one worker.
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log $work/nginx-access.log;
  server {
    listen 127.0.0.1:$nginx_port;
    location / { default_type text/plain; return 200 "UDP datagram sent to 127.0.0.1:$sink_port"; }
  }
}
CONF
taskset -c 1 nginx -c "$work/nginx.conf" -p "$work" &
sleep 1

nginx_pid=""
for _ in $(seq 50); do
  if [ -s "$work/nginx.pid" ]; then nginx_pid=$(pgrep -P "$(cat "$work/nginx.pid")" | head -1); fi
  [ -n "$nginx_pid" ] && break
  sleep 0.1
done

# wrk on one core, the server on the other. Rounds come in pairs, service and
# nginx, the order flipped from pair to pair; each pair gives a ratio, so that
# the other work on a shared machine, which drifts from second to second,
# weighs on both sides of a ratio alike. The median ratio is the figure, its
# quartiles and extremes the spread. Beside requests a second, requests per
# second of the server's own CPU time (user and system, from /proc): what
# other processes take from the server's core lowers the first, not this one.
# Prints requests/s, requests and the server's CPU seconds for one round.
round() {
  local before after out
  before=$(cpu_ticks "$2")
  out=$(taskset -c 0 wrk -t1 -c"$connections" -d"$duration" "http://127.0.0.1:$1$target")
  after=$(cpu_ticks "$2")
  awk -v b="$before" -v a="$after" -v hz="$(getconf CLK_TCK)" '
    /requests in/ {n = $1} /Requests\/sec/ {r = $2} END {print r, n, (a - b) / hz}' <<<"$out"
}
rounds=${ROUNDS:-15}
pairs=()
for n in $(seq "$rounds"); do
  if [ $((n % 2)) = 1 ]; then
    service_round=$(round $service_port "$service_pid")
    nginx_round=$(round $nginx_port "$nginx_pid")
  else
    nginx_round=$(round $nginx_port "$nginx_pid")
    service_round=$(round $service_port "$service_pid")
  fi
  pairs+=("$service_round $nginx_round")
done
echo "wrk -t1 -c$connections -d$duration, $rounds pairs of rounds (server on core 1, wrk on core 0);"
if [ "$datagrams" = leave ]; then
  echo "datagrams leave through loopback's egress and are dropped there:" \
    "$(nft list chain netdev bench egress | awk '/counter/ {print $(NF - 3)}') so far"
else
  echo "datagrams go into a socket on this host that never reads"
fi
echo "load average before: $load_before"
printf '%s\n' "${pairs[@]}" | python3 -c '
import statistics, sys
rows = [list(map(float, line.split())) for line in sys.stdin]
def spread(values, digits=3):
    q = statistics.quantiles(values, n=4) if len(values) > 1 else values * 3
    return (f"median {statistics.median(values):.{digits}f}, quartiles {q[0]:.{digits}f}-"
            f"{q[2]:.{digits}f}, range {min(values):.{digits}f}-{max(values):.{digits}f}")
for name, at in (("quorvel-service", 0), ("nginx fixed 200", 3)):
    print(f"{name}: requests/s {spread([r[at] for r in rows], 0)}")
    print(f"{name}: requests per CPU second {spread([r[at + 1] / r[at + 2] for r in rows], 0)}")
print("ratio service/nginx per pair, requests/s:",
      spread([r[0] / r[3] for r in rows]), "(goal: median >= 0.8)")
print(f"ratio service/nginx per pair, requests per CPU second (the figure: the median of the "
      f"{len(rows)} pairs, with its quartiles):",
      spread([(r[1] / r[2]) / (r[4] / r[5]) for r in rows]), "(goal: median >= 1.0)")
'
# 1000 idle connections, from 25 /24s of loopback with 4 addresses each, so
# that the per-network cap (64 by default) admits every one of them; the line
# says how many the service still holds a second later.
python3 - "$service_port" "$service_pid" <<'PY'
import os, socket, sys, time
port, pid = int(sys.argv[1]), sys.argv[2]
def rss(field):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(field):
            return int(line.split()[1])
def sockets():
    return sum(os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:")
               for fd in os.listdir(f"/proc/{pid}/fd"))
before, sockets_before = rss("VmRSS:"), sockets()
sources = [f"127.1.{n}.{host}" for n in range(25) for host in range(1, 5)]
idle = []
for i in range(1000):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((sources[i % len(sources)], 0))
    s.connect(("127.0.0.1", port))
    idle.append(s)
time.sleep(1)
def open_still(s):
    try:
        return s.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False
held = sum(open_still(s) for s in idle)
print(f"service with 1000 idle connections from 100 addresses in 25 /24s: {held} held open "
      f"({sockets() - sockets_before} more sockets in the service), peak "
      f"{rss('VmHWM:') / 1024:.1f} MiB, now {rss('VmRSS:') / 1024:.1f} MiB "
      f"(before: {before / 1024:.1f} MiB)")
for s in idle:
    s.close()
PY
kill "$service_pid"; wait "$service_pid" 2>/dev/null || true
fi

if [[ $parts != *attacks* ]]; then exit 0; fi

# The attacks, each against a fresh service with its default connection
# limits (the rate limit raised so that wrk measures the service, not it).
attack_port=18472
metrics_port=18473
echo
echo "attacks: wrk -t1 -c16 for 5 s from 127.0.0.1, against a fresh service alone and then while"
echo "the attack runs ${attack_seconds} s (from other /24s, at the lowest CPU priority) with one"
echo "well-behaved client (a new connection per check, one every 50 ms). x CPU: wrk's requests per"
echo "second of the service's CPU, under attack against alone; CPU %: the service's, under attack"
printf '%-11s %10s %10s %7s %7s %9s %8s %8s %8s %9s %8s %8s %8s %6s\n' attack "alone r/s" "wrk req/s" "x alone" "x CPU" \
  "success" "p50 ms" "p99 ms" "RSS MiB" "peak MiB" evicted refused "log KiB" "CPU %"
# A service that is gone stops the run with its exit status and its log's end.
service_alive() {
  if kill -0 "$1" 2>/dev/null; then return 0; fi
  local status=0
  wait "$1" || status=$?
  echo "the service ended, exit status $status; its log ends:" >&2
  tail -20 "$2" >&2
  exit 1
}
for attack in none hoarders slowloris nonreaders; do
  attack_metrics=()
  if [ ${#metrics[@]} -gt 0 ]; then attack_metrics=(--metrics-listen 127.0.0.1:$metrics_port); fi
  taskset -c 1 "$service" --listen 127.0.0.1:$attack_port --rate 1000000000 --burst 1000000000 \
    "${loopback[@]}" "${attack_metrics[@]}" 2>"$work/attack-$attack.log" &
  attack_pid=$!
  for _ in $(seq 100); do
    if (exec 3<>/dev/tcp/127.0.0.1/$attack_port) 2>/dev/null; then break; fi
    sleep 0.1
  done
  # wrk alone just before the attack: the machine's other load drifts.
  service_alive "$attack_pid" "$work/attack-$attack.log"
  cpu_before=$(cpu_ticks "$attack_pid")
  alone=$(rate 16 5s $attack_port)
  service_alive "$attack_pid" "$work/attack-$attack.log"
  alone_cpu=$(( $(cpu_ticks "$attack_pid") - cpu_before ))
  taskset -c 0 python3 bench/service_attack.py $attack_port $attack "$attack_seconds" >"$work/attack.json" &
  attacker=$!
  sleep 4
  cpu_before=$(cpu_ticks "$attack_pid")
  wrk_rate=$(rate 16 5s $attack_port)
  attack_cpu=$(( $(cpu_ticks "$attack_pid" 2>/dev/null || echo "$cpu_before") - cpu_before ))
  # The service's share of its core while wrk ran: wrk and the attacker share the other.
  cpu=$(awk -v t="$attack_cpu" -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.0f", t / hz / 5 * 100}')
  wait "$attacker" || true
  rss=$(awk '/VmRSS:/ {printf "%.1f", $2 / 1024}' "/proc/$attack_pid/status" 2>/dev/null || echo "-")
  peak=$(awk '/VmHWM:/ {printf "%.1f", $2 / 1024}' "/proc/$attack_pid/status" 2>/dev/null || echo "-")
  evicted=-; refused=-
  if [ ${#attack_metrics[@]} -gt 0 ]; then
    scraped=$(curl -s "http://127.0.0.1:$metrics_port/metrics" || true)
    evicted=$(awk '/^quorvel_connections_evicted_total/ {print $2}' <<<"$scraped")
    refused=$(awk '/^quorvel_connections_refused_total/ {print $2}' <<<"$scraped")
  fi
  if ! kill -0 "$attack_pid" 2>/dev/null; then wrk_rate="${wrk_rate:-0} (service died)"; fi
  kill "$attack_pid" 2>/dev/null || true
  wait "$attack_pid" 2>/dev/null || true
  log_kib=$(du -k "$work/attack-$attack.log" | cut -f1)
  python3 - "$attack" "${wrk_rate:-0}" "$alone" "$rss" "$peak" "$evicted" "$refused" "$log_kib" \
    "$cpu" "$work/attack.json" "$alone_cpu" "$attack_cpu" <<'PY'
import json, sys
attack, rate, alone, rss, peak, evicted, refused, log_kib, cpu, path, alone_cpu, attack_cpu = sys.argv[1:]
r = json.load(open(path))
def num(text):
    try:
        return float(text.split()[0])
    except (ValueError, IndexError):
        return 0.0
ratio = num(rate) / num(alone) if num(alone) else 0
# wrk's requests per second of the service's CPU, under attack against alone:
# the share of the service's capacity the attack leaves to wrk, whatever
# other processes take from its core meanwhile.
per_cpu = (num(rate) / max(int(attack_cpu), 1)) / (num(alone) / max(int(alone_cpu), 1)) \
    if num(alone) else 0
success = 100 * r["successes"] / r["attempts"] if r["attempts"] else 0
print(f"{attack:<11} {alone:>10} {rate:>10} {ratio:>7.2f} {per_cpu:>7.2f} {success:>8.1f}% {r['p50_ms'] or '-':>8} {r['p99_ms'] or '-':>8} "
      f"{rss:>8} {peak:>8} {evicted:>9} {refused:>8} {log_kib:>8} {cpu:>6}   ({r['successes']}/{r['attempts']}, "
      f"attack held {r['attack_held']})")
PY
  sleep 1
done
echo "goal: success >= 99% and wrk >= 0.5x alone under every attack (x alone, or x CPU where other"
echo "load on the machine makes x alone drift: compare the row 'none', which should read 1.00)"
