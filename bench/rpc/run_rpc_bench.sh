#!/usr/bin/env bash
# Requests per second of the node's RPC (/getheight and JSON-RPC getblockcount, 2 RPC threads)
# against nginx answering a fixed 200 JSON body from 2 worker processes, both on 127.0.0.1,
# both driven by wrk over keep-alive with 32 connections. Everything stays on loopback and
# every run is bounded in time.
#
#   bench/rpc/run_rpc_bench.sh [build dir] [seconds per run]
set -euo pipefail

build=${1:-build}
seconds=${2:-10}
node_bin="$build/bench/rpc_bench_node"
for tool in wrk nginx; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/install-deps.sh" >&2; exit 1; }
done
[ -x "$node_bin" ] || { echo "$node_bin is missing: build the tree first" >&2; exit 1; }

work=$(mktemp -d)
node_pid=""
nginx_pid=""
cleanup() {
  [ -n "$node_pid" ] && kill "$node_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  exec 3>&- 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The node serves until its standard input closes.
mkfifo "$work/node_in"
"$node_bin" <"$work/node_in" >"$work/node_out" 2>"$work/node_log" &
node_pid=$!
exec 3>"$work/node_in"
for _ in $(seq 100); do
  rpc_port=$(head -n 1 "$work/node_out" 2>/dev/null || true)
  [ -n "$rpc_port" ] && break
  sleep 0.1
done
[ -n "${rpc_port:-}" ] || { echo "the node did not start:" >&2; cat "$work/node_log" >&2; exit 1; }

# nginx on a free loopback port, with a prefix of its own.
nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 2;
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
nginx_pid=$!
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
  wrk -t 4 -c 32 -d "${seconds}s" --timeout 5s "$@" | awk '/^Requests\/sec:/ { printf "%.0f", $2 }'
}

height_rps=$(rate "http://127.0.0.1:$rpc_port/getheight")
count_rps=$(rate -s "$work/getblockcount.lua" "http://127.0.0.1:$rpc_port/json_rpc")
nginx_rps=$(rate "http://127.0.0.1:$nginx_port/")

printf '%-32s %12s %8s\n' "target" "requests/s" "x nginx"
printf '%-32s %12s %8s\n' "nginx-light, 2 workers" "$nginx_rps" "1.00"
for row in "/getheight:$height_rps" "json_rpc getblockcount:$count_rps"; do
  name=${row%:*}
  value=${row##*:}
  printf '%-32s %12s %8s\n' "RPC $name, 2 threads" "$value" "$(awk -v a="$value" -v b="$nginx_rps" 'BEGIN { printf "%.2f", a / b }')"
done
