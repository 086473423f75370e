#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# quorvel-service against nginx serving a fixed 200 reply: same wrk load,
# alternating rounds. Then the service with its default limits under each
# attack (keep-alive hoarders from 32 addresses, slowloris, 256 clients that
# pipeline and never read): wrk's requests/s, a well-behaved client's success
# rate and latency, the service's memory and what its limits did.
# Usage: bench/service_bench.sh [build-dir]
# SERVICE=path runs another build of the service (one without a metrics
# listener is fine); ROUNDS, DURATION, CONNECTIONS, ATTACK_SECONDS tune it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
service=${SERVICE:-$build/bin/quorvel-service}
connections=${CONNECTIONS:-50}
duration=${DURATION:-3s}
attack_seconds=${ATTACK_SECONDS:-12}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
ulimit -n 8192

metrics=()
if "$service" --help | grep -q -- --metrics-listen; then metrics=(--metrics-listen none); fi
# Loopback stands for the internet here (older builds take the old name).
loopback=(--allow-forwarded-network 127.0.0.0/8)
service_port=18470
nginx_port=18471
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
    location / { default_type text/plain; return 200 "UDP datagram sent to 127.0.0.1:8014"; }
  }
}
CONF
taskset -c 1 nginx -c "$work/nginx.conf" -p "$work" &
sleep 1

target=/cgi-bin/brennix.cgi?u=sendudp=8014
# wrk on one core, the server on the other; rounds alternate so that drift on
# the machine hits both alike, and the medians are compared.
rate() { taskset -c 0 wrk -t1 -c"$1" -d"$2" "http://127.0.0.1:$3$target" | awk '/Requests\/sec/ {print $2}'; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
service_rates=(); nginx_rates=()
for _ in $(seq "${ROUNDS:-5}"); do
  service_rates+=("$(rate "$connections" "$duration" $service_port)")
  nginx_rates+=("$(rate "$connections" "$duration" $nginx_port)")
done
service_rate=$(printf '%s\n' "${service_rates[@]}" | median)
nginx_rate=$(printf '%s\n' "${nginx_rates[@]}" | median)
echo "wrk -t1 -c$connections -d$duration, ${ROUNDS:-5} alternating rounds, medians"
echo "quorvel-service: $service_rate requests/s (${service_rates[*]})"
echo "nginx fixed 200: $nginx_rate requests/s (${nginx_rates[*]})"
awk -v s="$service_rate" -v n="$nginx_rate" 'BEGIN { printf "ratio service/nginx: %.3f (goal >= 0.8)\n", s / n }'

python3 - "$service_port" "$service_pid" <<'PY'
import socket, sys, time
port, pid = int(sys.argv[1]), sys.argv[2]
def rss(field):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(field):
            return int(line.split()[1])
before = rss("VmRSS:")
idle = [socket.create_connection(("127.0.0.1", port)) for _ in range(1000)]
time.sleep(1)
print(f"service with 1000 idle connections: peak {rss('VmHWM:') / 1024:.1f} MiB, "
      f"now {rss('VmRSS:') / 1024:.1f} MiB (before: {before / 1024:.1f} MiB)")
for s in idle:
    s.close()
PY
kill "$service_pid"; wait "$service_pid" 2>/dev/null || true

# The attacks, each against a fresh service with its default connection
# limits (the rate limit raised so that wrk measures the service, not it).
attack_port=18472
metrics_port=18473
echo
echo "attacks: wrk -t1 -c16 for 5 s from 127.0.0.1 and one well-behaved client (new connection"
echo "per check, one every 50 ms) while the attack runs ${attack_seconds} s; attackers use other /24s"
printf '%-11s %10s %7s %9s %8s %8s %8s %9s %8s %8s %8s %6s\n' attack "wrk req/s" "x alone" "success" "p50 ms" \
  "p99 ms" "RSS MiB" "peak MiB" evicted refused "log KiB" "CPU %"
alone=""
for attack in none hoarders slowloris nonreaders; do
  attack_metrics=()
  if [ ${#metrics[@]} -gt 0 ]; then attack_metrics=(--metrics-listen 127.0.0.1:$metrics_port); fi
  taskset -c 1 "$service" --listen 127.0.0.1:$attack_port --rate 1000000000 --burst 1000000000 \
    "${loopback[@]}" "${attack_metrics[@]}" 2>"$work/attack-$attack.log" &
  attack_pid=$!
  sleep 0.5
  taskset -c 0 python3 bench/service_attack.py $attack_port $attack "$attack_seconds" >"$work/attack.json" &
  attacker=$!
  sleep 4
  cpu_before=$(awk '{print $14 + $15}' "/proc/$attack_pid/stat")
  wrk_rate=$(rate 16 5s $attack_port)
  # The service's share of its core while wrk ran: wrk and the attacker share the other.
  cpu=$(awk -v b="$cpu_before" -v hz="$(getconf CLK_TCK)" '{printf "%.0f", ($14 + $15 - b) / hz / 5 * 100}' \
    "/proc/$attack_pid/stat" 2>/dev/null || echo "-")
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
  alone=${alone:-$wrk_rate}
  log_kib=$(du -k "$work/attack-$attack.log" | cut -f1)
  python3 - "$attack" "${wrk_rate:-0}" "$alone" "$rss" "$peak" "$evicted" "$refused" "$log_kib" \
    "$cpu" "$work/attack.json" <<'PY'
import json, sys
attack, rate, alone, rss, peak, evicted, refused, log_kib, cpu, path = sys.argv[1:]
r = json.load(open(path))
def num(text):
    try:
        return float(text.split()[0])
    except (ValueError, IndexError):
        return 0.0
ratio = num(rate) / num(alone) if num(alone) else 0
success = 100 * r["successes"] / r["attempts"] if r["attempts"] else 0
print(f"{attack:<11} {rate:>10} {ratio:>7.2f} {success:>8.1f}% {r['p50_ms'] or '-':>8} {r['p99_ms'] or '-':>8} "
      f"{rss:>8} {peak:>8} {evicted:>9} {refused:>8} {log_kib:>8} {cpu:>6}   ({r['successes']}/{r['attempts']}, "
      f"attack held {r['attack_held']})")
PY
  sleep 1
done
echo "goal: success >= 99% and wrk >= 0.5x alone under every attack"
