#!/usr/bin/env bash
# Requests per second of the node's RPC (/getheight and JSON-RPC getblockcount) against nginx
# answering a fixed 200 JSON body, both on 127.0.0.1, both driven by wrk over keep-alive. The
# node runs THREADS RPC threads and nginx as many worker processes (2 by default); wrk runs
# WRK_THREADS threads (2) over CONNECTIONS connections (32). ROUNDS rounds (1) run one after the
# other, each measuring every target once, so a load that drifts hits all targets alike; the
# medians and ranges close the table. Several build folders, separated by commas, are measured
# side by side. Everything stays on loopback and every run is bounded in time.
#
#   [THREADS=2] [WRK_THREADS=2] [CONNECTIONS=32] [ROUNDS=1] \
#     bench/rpc/run_rpc_bench.sh [build dir[,build dir...]] [seconds per run]
set -euo pipefail

builds=${1:-build}
seconds=${2:-10}
threads=${THREADS:-2}
wrk_threads=${WRK_THREADS:-2}
connections=${CONNECTIONS:-32}
rounds=${ROUNDS:-1}
for tool in wrk nginx; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/install-deps.sh" >&2; exit 1; }
done
IFS=, read -r -a build_list <<<"$builds"
for build in "${build_list[@]}"; do
  [ -x "$build/bench/rpc_bench_node" ] || { echo "$build/bench/rpc_bench_node is missing: build the tree first" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for fd in "${fds[@]:-}"; do [ -n "$fd" ] && eval "exec $fd>&-" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
fds=()
trap cleanup EXIT

# Each node serves until its standard input closes.
ports=()
for i in "${!build_list[@]}"; do
  mkfifo "$work/node_in$i"
  "${build_list[$i]}/bench/rpc_bench_node" "$threads" <"$work/node_in$i" >"$work/node_out$i" 2>"$work/node_log$i" &
  pids+=($!)
  fd=$((10 + i))
  eval "exec $fd>\"$work/node_in$i\""
  fds+=("$fd")
  port=""
  for _ in $(seq 100); do
    port=$(head -n 1 "$work/node_out$i" 2>/dev/null || true)
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "the node did not start:" >&2; cat "$work/node_log$i" >&2; exit 1; }
  ports+=("$port")
done

# nginx on a free loopback port, with a prefix of its own.
nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $threads;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/body;
  server {
    listen 127.0.0.1:$nginx_port;
    location / {
      default_type application/json;
      return 200 '{\r\n  "height": 1, \r\n  "status": "OK"\r\n}';
    }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' 2>"$work/nginx/start.log" &
pids+=($!)
for _ in $(seq 50); do
  curl_ok=$(python3 - "$nginx_port" <<'PY' 2>/dev/null || true
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1)
s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
print("ok" if s.recv(100).startswith(b"HTTP/1.1 200") else "")
PY
)
  [ "$curl_ok" = "ok" ] && break
  sleep 0.1
done
if [ "${curl_ok:-}" != "ok" ]; then
  echo "nginx did not start:" >&2
  cat "$work/nginx/start.log" "$work/nginx/logs/error.log" >&2 2>/dev/null || true
  exit 1
fi

cat >"$work/getblockcount.lua" <<'LUA'
wrk.method = "POST"
wrk.body = '{"jsonrpc":"2.0","id":1,"method":"getblockcount","params":[]}'
wrk.headers["Content-Type"] = "application/json"
LUA

# Requests per second of one bounded wrk run.
rate() {
  wrk -t "$wrk_threads" -c "$connections" -d "${seconds}s" --timeout 5s "$@" |
    awk '/^Requests\/sec:/ { printf "%.0f", $2 }'
}

# One line per target and round in $work/rates: target name, round, requests/s.
: >"$work/rates"
for round in $(seq "$rounds"); do
  echo "$(printf 'nginx-light, %s workers' "$threads")|$round|$(rate "http://127.0.0.1:$nginx_port/")" >>"$work/rates"
  for i in "${!build_list[@]}"; do
    echo "$(printf 'RPC /getheight %s' "${build_list[$i]}")|$round|$(rate "http://127.0.0.1:${ports[$i]}/getheight")" >>"$work/rates"
    echo "$(printf 'RPC getblockcount %s' "${build_list[$i]}")|$round|$(rate -s "$work/getblockcount.lua" "http://127.0.0.1:${ports[$i]}/json_rpc")" >>"$work/rates"
  done
done

echo "$threads threads, wrk -t$wrk_threads -c$connections, ${seconds}s runs, $rounds rounds; load: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$work/rates" <<'PY'
import statistics, sys
rows = [line.rstrip("\n").split("|") for line in open(sys.argv[1]) if line.strip()]
names = list(dict.fromkeys(r[0] for r in rows))
rates = {n: [float(r[2]) for r in rows if r[0] == n] for n in names}
ratios = {n: [a / b for a, b in zip(rates[n], rates[names[0]])] for n in names}
print("%-44s %10s %10s %18s %16s" % ("target", "median/s", "x nginx", "x nginx range", "per round"))
for n in names:
    r = ratios[n]
    print("%-44s %10.0f %10.2f %8.2f-%-9.2f %s" % (n, statistics.median(rates[n]), statistics.median(r), min(r), max(r),
                                             " ".join("%.0f" % v for v in rates[n])))
PY
