#!/usr/bin/env bash
# One slow backend against a cheap route, on loopback: the envelope route's p99 alone, then again
# while WAITING requests wait on GET /bench/slow, whose backend answers in BACKEND_MS (the
# server's timeout is set above it, so they wait the whole time), and the ratio of the two. Also
# prints the server's threads before, during and after the load.
#   bench/http/run_slow_backend.sh [build dir] [seconds] [connections] [waiting] [backend ms]
# The build dir must be configured with -DVELK_BUILD_BENCH=ON (a Release build measures best).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build/bench}
SECONDS_PER_RUN=${2:-8}
CONNECTIONS=${3:-32}
WAITING=${4:-2000}
BACKEND_MS=${5:-5000}
WRK_THREADS=${VELK_BENCH_WRK_THREADS:-2}
SERVER_PORT=${VELK_BENCH_SERVER_PORT:-28081}

cmake --build "$BUILD" --target http_bench_server >/dev/null
TMP=$(mktemp -d /tmp/velk_http_bench.XXXXXX)
VELK_BENCH_SLOW_BACKEND_MS=$BACKEND_MS VELK_BENCH_TIMEOUT_MS=$((BACKEND_MS * 2)) \
  "$BUILD/bench/http/http_bench_server" "$SERVER_PORT" 0 >"$TMP/server.log" 2>&1 &
SERVER_PID=$!
SLOW_PID=
cleanup() {
  [ -n "$SLOW_PID" ] && kill "$SLOW_PID" 2>/dev/null || true
  kill "$SERVER_PID" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT
for _ in $(seq 100); do grep -q ready "$TMP/server.log" 2>/dev/null && break; sleep 0.1; done
sleep 0.5
threads() { awk '/Threads/ {print $2}' "/proc/$SERVER_PID/status"; }
cheap() {
  wrk -t"$WRK_THREADS" -c"$CONNECTIONS" -d"${SECONDS_PER_RUN}s" --latency -s "$ROOT/bench/http/envelope_route.lua" \
    "http://127.0.0.1:$SERVER_PORT" | grep '^RESULT' | sed 's/^RESULT //'
}
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "cheap route: wrk -t$WRK_THREADS -c$CONNECTIONS -d${SECONDS_PER_RUN}s; slow route: $WAITING connections, backend ${BACKEND_MS} ms"
echo "threads idle: $(threads)"
ALONE=$(cheap)
echo "  cheap route alone:        $ALONE"

# The slow route's load runs through the cheap route's run and a backend delay beyond it.
SLOW_SECONDS=$((SECONDS_PER_RUN + 2 * BACKEND_MS / 1000 + 2))
wrk -t2 -c"$WAITING" -d"${SLOW_SECONDS}s" --timeout 60s "http://127.0.0.1:$SERVER_PORT/bench/slow" >"$TMP/slow.out" 2>&1 &
SLOW_PID=$!
sleep $((BACKEND_MS / 1000 + 1))
echo "threads with $WAITING waiting: $(threads)"
LOADED=$(cheap)
echo "  cheap route under load:   $LOADED"
wait "$SLOW_PID" || true
SLOW_PID=
echo "  slow route: $(grep -E 'requests in|Non-2xx|Socket errors' "$TMP/slow.out" | tr -s ' ' | paste -sd';' -)"
p99() { sed -E 's/.*p99_us=([0-9]+).*/\1/' <<<"$1"; }
awk -v l="$(p99 "$LOADED")" -v a="$(p99 "$ALONE")" 'BEGIN { printf "  cheap p99 under load / alone: %.2fx\n", l / a }'
sleep $((BACKEND_MS / 1000 + 4))
echo "threads after the load: $(threads)"
