#!/usr/bin/env bash
# Loads one envelope route of the real server and the same request on a minimal Beast responder
# built into the same bench program, on loopback only, and reports both and their ratio.
#   bench/http/run_wrk.sh [build dir] [seconds] [connections]
# The build dir must be configured with -DVELK_BUILD_BENCH=ON (a Release build measures best).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build/bench}
SECONDS_PER_RUN=${2:-10}
CONNECTIONS=${3:-64}
SERVER_PORT=${VELK_BENCH_SERVER_PORT:-28081}
RESPONDER_PORT=${VELK_BENCH_RESPONDER_PORT:-28082}

cmake --build "$BUILD" --target http_bench_server >/dev/null
"$BUILD/bench/http/http_bench_server" "$SERVER_PORT" "$RESPONDER_PORT" > /tmp/velk_http_bench.$$ 2>&1 &
PID=$!
trap 'kill $PID 2>/dev/null; wait $PID 2>/dev/null; rm -f /tmp/velk_http_bench.$$' EXIT
for _ in $(seq 50); do grep -q ready /tmp/velk_http_bench.$$ 2>/dev/null && break; sleep 0.1; done

run() {
  wrk -t2 -c"$CONNECTIONS" -d"${SECONDS_PER_RUN}s" --latency -s "$ROOT/bench/http/envelope_route.lua" \
    "http://127.0.0.1:$1" | grep '^RESULT'
}
SERVER=$(run "$SERVER_PORT")
RESPONDER=$(run "$RESPONDER_PORT")
echo "velkserver (envelope route): ${SERVER#RESULT }"
echo "beast responder (fixed body): ${RESPONDER#RESULT }"
rps() { sed -E 's/.*rps=([0-9]+).*/\1/' <<<"$1"; }
awk -v a="$(rps "$SERVER")" -v b="$(rps "$RESPONDER")" 'BEGIN { printf "ratio velkserver/responder: %.2f\n", a / b }'
