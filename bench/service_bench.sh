#!/usr/bin/env bash
# quorvel-service against nginx serving a fixed 200 reply: same wrk load, one
# run. Then the service's peak memory with 1,000 idle connections.
# Usage: bench/service_bench.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
service=$build/bin/quorvel-service
connections=${CONNECTIONS:-50}
duration=${DURATION:-3s}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
ulimit -n 8192

service_port=18470
nginx_port=18471
taskset -c 1 "$service" --listen 127.0.0.1:$service_port --rate 1000000000 --burst 1000000000 \
  --max-connections 5000 --max-connections-per-address 5000 2>"$work/service.log" &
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
rate() { taskset -c 0 wrk -t1 -c"$connections" -d"$duration" "http://127.0.0.1:$1$target" | awk '/Requests\/sec/ {print $2}'; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
service_rates=(); nginx_rates=()
for _ in $(seq "${ROUNDS:-5}"); do
  service_rates+=("$(rate $service_port)")
  nginx_rates+=("$(rate $nginx_port)")
done
service_rate=$(printf '%s\n' "${service_rates[@]}" | median)
nginx_rate=$(printf '%s\n' "${nginx_rates[@]}" | median)
echo "wrk -t1 -c$connections -d$duration, ${ROUNDS:-5} alternating rounds, medians"
echo "quorvel-service: $service_rate requests/s (${service_rates[*]})"
echo "nginx fixed 200: $nginx_rate requests/s (${nginx_rates[*]})"
awk -v s="$service_rate" -v n="$nginx_rate" 'BEGIN { printf "ratio service/nginx: %.3f (goal >= 0.7)\n", s / n }'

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
