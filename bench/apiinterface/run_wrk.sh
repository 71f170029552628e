#!/usr/bin/env bash
# The API-interface list route over a table of 1,000 interfaces next to the same statements (one
# transaction holding the page and the count) run directly through the pool behind a minimal Beast
# responder, on loopback, and their ratio. By default the route lists every row.
#   bench/apiinterface/run_wrk.sh [build dir] [seconds] [connections] [rows] [page size, 0: all rows]
# The build dir must be configured with -DVELK_BUILD_BENCH=ON (a Release build measures best).
# The two sides alternate for VELK_BENCH_ROUNDS rounds (default 3), so that a machine whose load
# changes meanwhile weighs on both; each round's ratio and the median ratio are printed. Beside the
# rates, the bench process's CPU time per answered request (both sides live in that process, and
# only one side is loaded at a time) shows the server's own cost with less noise from other load.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build/bench}
SECONDS_PER_RUN=${2:-10}
CONNECTIONS=${3:-32}
ROWS=${4:-1000}
export VELK_BENCH_PAGE=${5:-0}
SERVER_PORT=${VELK_BENCH_SERVER_PORT:-28093}
RESPONDER_PORT=${VELK_BENCH_RESPONDER_PORT:-28094}

bash "$ROOT/scripts/services.sh" start >/dev/null
eval "$(bash "$ROOT/scripts/services.sh" env)"
cmake --build "$BUILD" --target apiinterface_list_bench >/dev/null
LOG=$(mktemp)
"$BUILD/bench/apiinterface/apiinterface_list_bench" "$SERVER_PORT" "$RESPONDER_PORT" "$ROWS" "$VELK_BENCH_PAGE" >"$LOG" 2>&1 &
PID=$!
trap 'kill $PID 2>/dev/null; wait $PID 2>/dev/null; rm -f "$LOG"' EXIT
for _ in $(seq 300); do grep -q ready "$LOG" 2>/dev/null && break; kill -0 $PID 2>/dev/null || break; sleep 0.1; done
grep ready "$LOG" || { cat "$LOG"; exit 1; }

TICKS=$(getconf CLK_TCK)
cpu() { awk '{ print $14 + $15 }' "/proc/$PID/stat"; }
run() {
  local before after out
  before=$(cpu)
  out=$(wrk -t2 -c"$CONNECTIONS" -d"${SECONDS_PER_RUN}s" --latency -s "$ROOT/bench/apiinterface/list_route.lua" \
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
  echo "  velkserver (API-interface list route): ${SERVER#RESULT }"
  echo "  same statements through the pool:      ${DIRECT#RESULT }"
  echo "  ratio route/direct: $RATIO"
done
printf '%s\n' "${RATIOS[@]}" | sort -n | awk '{ r[NR] = $1 } END { printf "median ratio route/direct: %s\n", r[int((NR + 1) / 2)] }'
