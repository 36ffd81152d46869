#!/usr/bin/env bash
# Side-by-side load run on loopback: nginx and our server answer the same 1 KiB file and the same
# fixed 403 JSON body; wrk drives each at 64 and 256 connections. Prints requests/s, the ratio to
# nginx, and the resident memory of our server idle and under 256 connections.
#
# Usage:
#   vs_nginx.sh --transport BIN            the transport bench executable (http_transport_bench);
#                                          INLINE=1 lets its I/O threads answer without the workers
#   vs_nginx.sh --nookery BIN CONFIG       the service itself, with its configuration file (which
#                                          must name APP_PORT; the run overrides it from the environment)
# Environment: DURATION (seconds per wrk run, at most 10; default 5), ROUNDS (runs per case and
# server, the best kept; default 2), SERVER_CPUS / WRK_CPUS
# (taskset lists; by default wrk gets cores 0-3 and the servers 4-8 when the machine has them).
set -euo pipefail

usage() { sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }

mode=""; bin=""; config=""
case "${1:-}" in
  --transport) mode=transport; bin="${2:-}"; [[ -n "$bin" ]] || usage ;;
  --nookery) mode=nookery; bin="${2:-}"; config="${3:-}"; [[ -n "$bin" && -n "$config" ]] || usage ;;
  *) usage ;;
esac
bin="$(realpath "$bin")"
[[ -z "$config" ]] || config="$(realpath "$config")"
for tool in nginx wrk python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

duration="${DURATION:-5}"
(( duration >= 1 && duration <= 10 )) || { echo "DURATION must be 1..10" >&2; exit 2; }
rounds="${ROUNDS:-2}"
(( rounds >= 1 && rounds <= 5 )) || { echo "ROUNDS must be 1..5" >&2; exit 2; }

cpus=$(nproc)
if [[ -z "${SERVER_CPUS:-}" && -z "${WRK_CPUS:-}" && $cpus -ge 9 ]]; then
  WRK_CPUS=0-3; SERVER_CPUS=4-8; server_threads=5
else
  server_threads="${SERVER_THREADS:-$cpus}"
fi
pin_server=(); pin_wrk=()
[[ -n "${SERVER_CPUS:-}" ]] && pin_server=(taskset -c "$SERVER_CPUS")
[[ -n "${WRK_CPUS:-}" ]] && pin_wrk=(taskset -c "$WRK_CPUS")

work="$(mktemp -d /tmp/nookery-bench.XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# nginx workers drop to an unprivileged user when started as root: let them read the tree.
chmod 755 "$work"
mkdir -p "$work/srv/web" "$work/srv/run/dir" "$work/nginx"
python3 - "$work/srv/web/bench.txt" <<'EOF'
import sys
data = bytearray(b"x" * 1024)
for i in range(63, 1024, 64):
    data[i] = 10
open(sys.argv[1], "wb").write(data)
EOF
chmod -R a+rX "$work/srv"

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

wait_ready() {  # port pid
  for _ in $(seq 1 200); do
    kill -0 "$2" 2>/dev/null || { echo "server exited early" >&2; return 1; }
    if python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1",int(sys.argv[1])),0.2).close()' "$1" 2>/dev/null; then
      return 0
    fi
    sleep 0.05
  done
  echo "server on port $1 did not come up" >&2
  return 1
}

rss_kb() {  # sum of VmRSS over the given pids
  local total=0 v
  for pid in "$@"; do
    v=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    total=$((total + ${v:-0}))
  done
  echo "$total"
}

run_wrk() {  # url conns -> requests/s
  "${pin_wrk[@]}" wrk -t4 -c"$2" -d"${duration}s" "$1" 2>&1 | awk '/^Requests\/sec:/ {print $2}'
}

# Opens 256 connections, makes one request on each and keeps them open until told to stop.
hold_connections() {  # port fifo
  python3 - "$1" "$2" <<'EOF' &
import socket, sys
port, fifo = int(sys.argv[1]), sys.argv[2]
conns = []
for _ in range(256):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /bench.txt HTTP/1.1\r\nHost: x\r\n\r\n")
    conns.append(s)
for s in conns:
    got = b""
    while b"\r\n\r\n" not in got:
        got += s.recv(4096)
print("held", flush=True)
open(fifo).read()
EOF
}

measure_held_rss() {  # port pid... -> kB with 256 open connections
  local port="$1"; shift
  local fifo="$work/hold.fifo"
  rm -f "$fifo"; mkfifo "$fifo"
  hold_connections "$port" "$fifo" > "$work/hold.out"
  local holder=$!
  for _ in $(seq 1 200); do grep -q held "$work/hold.out" 2>/dev/null && break; sleep 0.05; done
  sleep 0.2
  rss_kb "$@"
  echo > "$fifo"
  wait "$holder" 2>/dev/null || true
}

# --- nginx ---------------------------------------------------------------------------------
nginx_port=$(free_port)
cat > "$work/nginx/nginx.conf" <<EOF
worker_processes $server_threads;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  server_tokens off;
  sendfile on;
  tcp_nopush on;
  etag off;
  keepalive_timeout 60s;
  keepalive_requests 1000000;
  open_file_cache max=64;
  open_file_cache_valid 10s;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { text/plain txt; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/srv/web;
    location = /api/v1/places {
      default_type application/json;
      return 403 '{"error":"Missing or malformed JWT"}';
    }
  }
}
EOF
"${pin_server[@]}" nginx -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!; pids+=("$nginx_pid")
wait_ready "$nginx_port" "$nginx_pid"
sleep 0.3
nginx_all=("$nginx_pid" $(pgrep -P "$nginx_pid" || true))
nginx_idle=$(rss_kb "${nginx_all[@]}")

# --- ours ----------------------------------------------------------------------------------
port=$(free_port)
if [[ $mode == transport ]]; then
  "${pin_server[@]}" "$bin" "$port" "$server_threads" 0 ${INLINE:+inline} > "$work/ours.out" 2> "$work/ours.err" &
  label="transport"; [[ -z "${INLINE:-}" ]] || label="inline"
else
  # The service reads its web directory from ../../web relative to where it runs.
  (cd "$work/srv/run/dir" && APP_PORT="$port" exec "${pin_server[@]}" "$bin" -config "$config") \
    > "$work/ours.out" 2> "$work/ours.err" &
  label="nookery"
fi
ours_pid=$!; pids+=("$ours_pid")
wait_ready "$port" "$ours_pid" || { cat "$work/ours.err" >&2; exit 1; }
sleep 0.3
ours_idle=$(rss_kb "$ours_pid")

# --- load ----------------------------------------------------------------------------------
# Both servers are up (the idle one takes no CPU); each case runs nginx and ours back to back,
# ROUNDS times, and keeps each side's best, so that load from elsewhere on the machine shifts
# both figures alike rather than one of them.
better() { python3 -c 'import sys; print(max(float(x or 0) for x in sys.argv[1:]))' "$@"; }
declare -A rps
for target in bench.txt api/v1/places; do
  for conns in 64 256; do
    for _ in $(seq 1 "$rounds"); do
      rps[nginx,$target,$conns]=$(better "${rps[nginx,$target,$conns]:-0}" \
        "$(run_wrk "http://127.0.0.1:$nginx_port/$target" "$conns")")
      rps[ours,$target,$conns]=$(better "${rps[ours,$target,$conns]:-0}" \
        "$(run_wrk "http://127.0.0.1:$port/$target" "$conns")")
    done
  done
done
nginx_held=$(measure_held_rss "$nginx_port" "${nginx_all[@]}")
ours_held=$(measure_held_rss "$port" "$ours_pid")
kill "$nginx_pid" "$ours_pid"; wait "$nginx_pid" "$ours_pid" 2>/dev/null || true

# --- table ---------------------------------------------------------------------------------
echo
echo "loopback, best of $rounds runs of ${duration}s, server threads: $server_threads${SERVER_CPUS:+ (cpus $SERVER_CPUS)}, wrk -t4${WRK_CPUS:+ (cpus $WRK_CPUS)}"
printf '%-22s %6s %14s %14s %7s\n' "answer" "conns" "nginx req/s" "$label req/s" "ratio"
for target in bench.txt api/v1/places; do
  name="1 KiB file"; [[ $target == bench.txt ]] || name="403 JSON"
  for conns in 64 256; do
    a=${rps[nginx,$target,$conns]:-0}; b=${rps[ours,$target,$conns]:-0}
    ratio=$(python3 -c 'import sys; a,b=float(sys.argv[1] or 0),float(sys.argv[2] or 0); print(f"{b/a:.2f}" if a else "n/a")' "$a" "$b")
    printf '%-22s %6s %14s %14s %7s\n' "$name" "$conns" "$a" "$b" "$ratio"
  done
done
echo
printf '%-30s %12s %12s\n' "resident memory (VmRSS)" "nginx" "$label"
printf '%-30s %9s MB %9s MB\n' "idle" "$(awk -v k="$nginx_idle" 'BEGIN{printf "%.1f", k/1024}')" \
  "$(awk -v k="$ours_idle" 'BEGIN{printf "%.1f", k/1024}')"
printf '%-30s %9s MB %9s MB\n' "256 open connections" "$(awk -v k="$nginx_held" 'BEGIN{printf "%.1f", k/1024}')" \
  "$(awk -v k="$ours_held" 'BEGIN{printf "%.1f", k/1024}')"
