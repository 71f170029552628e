#!/usr/bin/env bash
# CPU per request of the envelope route with a usual Accept-Language (envelope_route.lua) and with
# a 60 KB one (huge_language.lua), one velkserver on loopback, one wrk run each, and their ratio.
#   bench/http/run_language.sh [build dir] [seconds] [connections]
# The build dir must be configured with -DVELK_BUILD_BENCH=ON (a Release build measures best).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build/bench}
SECONDS_PER_RUN=${2:-8}
CONNECTIONS=${3:-32}
WRK_THREADS=${VELK_BENCH_WRK_THREADS:-2}
SERVER_PORT=${VELK_BENCH_SERVER_PORT:-28081}
TICKS=$(getconf CLK_TCK)

cmake --build "$BUILD" --target http_bench_server >/dev/null
TMP=$(mktemp -d /tmp/velk_http_bench.XXXXXX)
"$BUILD/bench/http/http_bench_server" "$SERVER_PORT" 0 >"$TMP/server.log" 2>&1 &
SERVER_PID=$!
trap 'kill $SERVER_PID 2>/dev/null || true; wait $SERVER_PID 2>/dev/null || true; rm -rf "$TMP"' EXIT
for _ in $(seq 100); do grep -q ready "$TMP/server.log" 2>/dev/null && break; sleep 0.1; done
sleep 0.5

cpu_ticks() { awk '{print $14 + $15}' "/proc/$SERVER_PID/stat"; }
# Prints "rps=... p99_us=... cpu_us_per_request=..." for one script.
run() {
  local before after out requests
  before=$(cpu_ticks)
  out=$(wrk -t"$WRK_THREADS" -c"$CONNECTIONS" -d"${SECONDS_PER_RUN}s" --latency -s "$ROOT/bench/http/$1" \
    "http://127.0.0.1:$SERVER_PORT" | grep '^RESULT' | sed 's/^RESULT //')
  after=$(cpu_ticks)
  requests=$(sed -E 's/.*requests=([0-9]+).*/\1/' <<<"$out")
  awk -v o="$out" -v t=$((after - before)) -v hz="$TICKS" -v n="$requests" \
    'BEGIN { printf "%s cpu_us_per_request=%.1f\n", o, t * 1e6 / hz / n }'
}
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), wrk -t$WRK_THREADS -c$CONNECTIONS -d${SECONDS_PER_RUN}s"
NORMAL=$(run envelope_route.lua)
HUGE=$(run huge_language.lua)
echo "  usual Accept-Language: $NORMAL"
echo "  60 KB Accept-Language: $HUGE"
cpu() { sed -E 's/.*cpu_us_per_request=([0-9.]+).*/\1/' <<<"$1"; }
rps() { sed -E 's/.*rps=([0-9]+).*/\1/' <<<"$1"; }
awk -v a="$(cpu "$HUGE")" -v b="$(cpu "$NORMAL")" -v r="$(rps "$HUGE")" -v s="$(rps "$NORMAL")" \
  'BEGIN { printf "  60 KB against usual: cpu per request %.2fx, rate %.2fx\n", a / b, r / s }'
