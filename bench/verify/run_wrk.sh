#!/usr/bin/env bash
# The verify route (the reverse proxy's sub-request) against an in-process authorization backend,
# next to the same unary call made directly with a gRPC stub behind a minimal Beast responder, on
# loopback, and their ratio (goal: 0.8 or more).
#   bench/verify/run_wrk.sh [build dir] [seconds] [connections]
# The build dir must be configured with -DVELK_BUILD_BENCH=ON (a Release build measures best).
# The two sides alternate for VELK_BENCH_ROUNDS rounds (default 3), so that a machine whose load
# changes meanwhile weighs on both; each round's ratio and the median ratio are printed. Beside the
# rates, the bench process's CPU time per answered request (backend, server and responder live in
# that process, and only one side is loaded at a time) shows the server's own cost with less noise
# from other load.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build/bench}
SECONDS_PER_RUN=${2:-10}
CONNECTIONS=${3:-32}
SERVER_PORT=${VELK_BENCH_SERVER_PORT:-28741}
RESPONDER_PORT=${VELK_BENCH_RESPONDER_PORT:-28742}

cmake --build "$BUILD" --target verify_bench >/dev/null
LOG=$(mktemp)
"$BUILD/bench/verify/verify_bench" "$SERVER_PORT" "$RESPONDER_PORT" >"$LOG" 2>&1 &
PID=$!
trap 'kill $PID 2>/dev/null; wait $PID 2>/dev/null; rm -f "$LOG"' EXIT
for _ in $(seq 300); do grep -q ready "$LOG" 2>/dev/null && break; kill -0 $PID 2>/dev/null || break; sleep 0.1; done
grep ready "$LOG" || { cat "$LOG"; exit 1; }

TICKS=$(getconf CLK_TCK)
cpu() { awk '{ print $14 + $15 }' "/proc/$PID/stat"; }
run() {
  local before after out
  before=$(cpu)
  out=$(wrk -t2 -c"$CONNECTIONS" -d"${SECONDS_PER_RUN}s" --latency -s "$ROOT/bench/verify/verify_route.lua" \
    "http://127.0.0.1:$1" | grep '^RESULT')
  after=$(cpu)
  awk -v o="$out" -v t="$((after - before))" -v hz="$TICKS" -v s="$SECONDS_PER_RUN" 'BEGIN {
    match(o, /rps=[0-9]+/); r = substr(o, RSTART + 4, RLENGTH - 4)
    printf "%s cpu_us_per_req=%.0f\n", o, (r > 0 ? t / hz * 1e6 / (r * s) : 0) }'
}
rps() { sed -E 's/.*rps=([0-9]+).*/\1/' <<<"$1"; }
RATIOS=()
for round in $(seq "${VELK_BENCH_ROUNDS:-3}"); do
  SERVER=$(run "$SERVER_PORT")
  DIRECT=$(run "$RESPONDER_PORT")
  RATIO=$(awk -v a="$(rps "$SERVER")" -v b="$(rps "$DIRECT")" 'BEGIN { printf "%.2f", a / b }')
  RATIOS+=("$RATIO")
  echo "round $round"
  echo "  velkserver (verify route):    ${SERVER#RESULT }"
  echo "  same call with a gRPC stub:  ${DIRECT#RESULT }"
  echo "  ratio route/direct: $RATIO"
done
printf '%s\n' "${RATIOS[@]}" | sort -n | awk '{ r[NR] = $1 } END { printf "median ratio route/direct: %s\n", r[int((NR + 1) / 2)] }'
