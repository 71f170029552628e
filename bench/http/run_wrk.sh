#!/usr/bin/env bash
# Loads one envelope route, on loopback only, on three servers in one run and prints the ratios:
#   nginx (Debian package) answering the same envelope as a static text: the machine's HTTP limit;
#   a minimal Beast responder answering a fixed envelope (built into http_bench_server);
#   velkserver's HTTP server with the real route table (http_bench_server).
# Two scenarios each round: keep-alive (every wrk connection sends request after request) and
# connection-per-request (each request says "Connection: close", so wrk opens a connection for
# every request, as a reverse proxy does towards its upstream unless told otherwise).
# Also prints the idle resident memory and thread count of the velkserver side before the load, and
# the server's CPU time per request of each velkserver run (cpu_us_per_req).
#   bench/http/run_wrk.sh [build dir] [seconds] [connections] [rounds]
# The build dir must be configured with -DVELK_BUILD_BENCH=ON (a Release build measures best).
# Environment: VELK_BENCH_WRK_THREADS (4), VELK_BENCH_NGINX_WORKERS (4), and the thread counts
# that http_bench_server reads (VELK_BENCH_IO_THREADS, VELK_BENCH_HANDLER_THREADS, VELK_BENCH_RESPONDER_THREADS).
# velkserver runs as many loops as nginx has workers, so that both leave wrk the same cores; set
# VELK_BENCH_IO_THREADS=0 for the server's own default (one loop per core).
# VELK_BENCH_SCENARIOS ("keepalive close") picks the scenarios; VELK_BENCH_SERVER_CPUS and
# VELK_BENCH_WRK_CPUS (taskset lists, e.g. 2-5 and 6,7) keep the servers and wrk on cores apart.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build/bench}
SECONDS_PER_RUN=${2:-8}
CONNECTIONS=${3:-256}
ROUNDS=${4:-1}
WRK_THREADS=${VELK_BENCH_WRK_THREADS:-4}
NGINX_WORKERS=${VELK_BENCH_NGINX_WORKERS:-4}
export VELK_BENCH_IO_THREADS=${VELK_BENCH_IO_THREADS:-$NGINX_WORKERS}
SERVER_PORT=${VELK_BENCH_SERVER_PORT:-28081}
RESPONDER_PORT=${VELK_BENCH_RESPONDER_PORT:-28082}
NGINX_PORT=${VELK_BENCH_NGINX_PORT:-28083}
ENVELOPE='{"code":0,"message":"success","friendly_message":"成功"}'
SCENARIOS=${VELK_BENCH_SCENARIOS:-keepalive close}
SERVER_CPUS=${VELK_BENCH_SERVER_CPUS:-}
WRK_CPUS=${VELK_BENCH_WRK_CPUS:-}
# Started in the background, each replaces its shell, so that $! is the program's own process.
on_server_cpus() { if [ -n "$SERVER_CPUS" ]; then exec taskset -c "$SERVER_CPUS" "$@"; else exec "$@"; fi; }
on_wrk_cpus() { if [ -n "$WRK_CPUS" ]; then taskset -c "$WRK_CPUS" "$@"; else "$@"; fi; }

command -v wrk >/dev/null || apt-get install -y wrk >/dev/null
command -v nginx >/dev/null || apt-get install -y nginx-light >/dev/null
# VELK_BENCH_PREBUILT=1 runs the build dir's http_bench_server as it is (a build of another commit).
[ -n "${VELK_BENCH_PREBUILT:-}" ] || cmake --build "$BUILD" --target http_bench_server >/dev/null

TMP=$(mktemp -d /tmp/velk_http_bench.XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$TMP"
}
trap cleanup EXIT

mkdir -p "$TMP/nginx"
cat > "$TMP/nginx/nginx.conf" <<EOF
worker_processes $NGINX_WORKERS;
user root;
pid $TMP/nginx/nginx.pid;
error_log $TMP/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $TMP/nginx/body;
  proxy_temp_path $TMP/nginx/proxy;
  fastcgi_temp_path $TMP/nginx/fastcgi;
  uwsgi_temp_path $TMP/nginx/uwsgi;
  scgi_temp_path $TMP/nginx/scgi;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    location = /api/v2/config/authorization/role {
      default_type "application/json; charset=utf-8";
      return 200 '$ENVELOPE';
    }
  }
}
EOF
on_server_cpus nginx -c "$TMP/nginx/nginx.conf" -g 'daemon off;' 2>"$TMP/nginx/stderr" &
PIDS+=($!)
on_server_cpus "$BUILD/bench/http/http_bench_server" "$SERVER_PORT" 0 >"$TMP/server.log" 2>&1 &
SERVER_PID=$!
PIDS+=($SERVER_PID)
on_server_cpus "$BUILD/bench/http/http_bench_server" 0 "$RESPONDER_PORT" >"$TMP/responder.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do
  grep -q ready "$TMP/server.log" 2>/dev/null && grep -q ready "$TMP/responder.log" 2>/dev/null && break
  sleep 0.1
done
sleep 0.5
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); nginx workers $NGINX_WORKERS, velkserver loops ${VELK_BENCH_IO_THREADS/#0/one per core}"
echo "velkserver idle: rss $(awk '/VmRSS/ {print $2 " kB"}' /proc/$SERVER_PID/status), threads $(awk '/Threads/ {print $2}' /proc/$SERVER_PID/status)"

# run <port> <scenario>
run() {
  local extra=()
  [ "$2" = close ] && extra=(-H "Connection: close")
  on_wrk_cpus wrk -t"$WRK_THREADS" -c"$CONNECTIONS" -d"${SECONDS_PER_RUN}s" --latency "${extra[@]}" \
    -s "$ROOT/bench/http/envelope_route.lua" "http://127.0.0.1:$1" | grep '^RESULT' | sed 's/^RESULT //'
}
rps() { sed -E 's/.*rps=([0-9]+).*/\1/' <<<"$1"; }
# The CPU time (user and system, in clock ticks) the velkserver side has used so far.
server_ticks() { awk '{print $14 + $15}' "/proc/$SERVER_PID/stat"; }
TICKS_PER_SECOND=$(getconf CLK_TCK)
for round in $(seq "$ROUNDS"); do
  for scenario in $SCENARIOS; do
    NGINX=$(run "$NGINX_PORT" "$scenario")
    RESPONDER=$(run "$RESPONDER_PORT" "$scenario")
    TICKS=$(server_ticks)
    SERVER=$(run "$SERVER_PORT" "$scenario")
    # Its CPU time per request answered: what the load cost the server, whatever wrk could reach.
    SERVER+=$(awk -v t=$(($(server_ticks) - TICKS)) -v hz="$TICKS_PER_SECOND" \
      -v n="$(sed -E 's/.*requests=([0-9]+).*/\1/' <<<"$SERVER")" 'BEGIN { if (n > 0) printf " cpu_us_per_req=%.1f", t * 1e6 / hz / n }')
    [ "$scenario" = close ] && label="connection per request" || label="keep-alive"
    echo "round $round, $label (load average $(cut -d' ' -f1 /proc/loadavg)), wrk -t$WRK_THREADS -c$CONNECTIONS -d${SECONDS_PER_RUN}s"
    echo "  nginx (static envelope):       $NGINX"
    echo "  beast responder (fixed body):  $RESPONDER"
    echo "  velkserver (envelope route):   $SERVER"
    awk -v s="$(rps "$SERVER")" -v r="$(rps "$RESPONDER")" -v n="$(rps "$NGINX")" \
      'BEGIN { printf "  ratios: velkserver/nginx %.2f, velkserver/responder %.2f, responder/nginx %.2f\n", s / n, s / r, r / n }'
  done
done
echo "velkserver after load: rss $(awk '/VmRSS/ {print $2 " kB"}' /proc/$SERVER_PID/status), threads $(awk '/Threads/ {print $2}' /proc/$SERVER_PID/status)"
