#!/usr/bin/env bash
# Runs one route-beside-direct bench under wrk: starts the bench program (which serves the route on
# one port and the same work done directly on another), then loads the two sides in turn for
# VELK_BENCH_ROUNDS rounds (default 3), so that a machine whose load changes meanwhile weighs on
# both; prints each round's rates, their ratio and the median ratio. Beside the rates, the bench
# process's CPU time per answered request (everything lives in that process, and only one side is
# loaded at a time) shows the server's own cost with less noise from other load.
# Called by each bench's run_wrk.sh with these settings in the environment:
#   BENCH_TARGET  the bench program's target (its binary is bench/<BENCH_DIR>/<BENCH_TARGET>)
#   BENCH_DIR     its folder under bench/; BENCH_LUA the wrk script in it
#   BENCH_ROUTE   and BENCH_DIRECT: how the two sides are named in the output
#   BENCH_SERVICES=1 when the bench needs the MariaDB and Redis of scripts/services.sh
#   BUILD SECONDS_PER_RUN CONNECTIONS SERVER_PORT RESPONDER_PORT
# and the program's own arguments after the two ports as this script's arguments.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)

if [[ "${BENCH_SERVICES:-0}" == 1 ]]; then
  bash "$ROOT/scripts/services.sh" start >/dev/null
  eval "$(bash "$ROOT/scripts/services.sh" env)"
fi
cmake --build "$BUILD" --target "$BENCH_TARGET" >/dev/null
LOG=$(mktemp)
"$BUILD/bench/$BENCH_DIR/$BENCH_TARGET" "$SERVER_PORT" "$RESPONDER_PORT" "$@" >"$LOG" 2>&1 &
PID=$!
trap 'kill $PID 2>/dev/null; wait $PID 2>/dev/null; rm -f "$LOG"' EXIT
for _ in $(seq 300); do grep -q ready "$LOG" 2>/dev/null && break; kill -0 $PID 2>/dev/null || break; sleep 0.1; done
grep ready "$LOG" || { cat "$LOG"; exit 1; }

TICKS=$(getconf CLK_TCK)
cpu() { awk '{ print $14 + $15 }' "/proc/$PID/stat"; }
run() {
  local before after out
  before=$(cpu)
  out=$(wrk -t2 -c"$CONNECTIONS" -d"${SECONDS_PER_RUN}s" --latency -s "$ROOT/bench/$BENCH_DIR/$BENCH_LUA" \
    "http://127.0.0.1:$1" | grep '^RESULT')
  after=$(cpu)
  awk -v o="$out" -v t="$((after - before))" -v hz="$TICKS" -v s="$SECONDS_PER_RUN" 'BEGIN {
    match(o, /rps=[0-9]+/); r = substr(o, RSTART + 4, RLENGTH - 4)
    printf "%s cpu_us_per_req=%.0f\n", o, (r > 0 ? t / hz * 1e6 / (r * s) : 0) }'
}
rps() { sed -E 's/.*rps=([0-9]+).*/\1/' <<<"$1"; }
WIDTH=$(( ${#BENCH_ROUTE} > ${#BENCH_DIRECT} ? ${#BENCH_ROUTE} : ${#BENCH_DIRECT} ))
RATIOS=()
for round in $(seq "${VELK_BENCH_ROUNDS:-3}"); do
  SERVER=$(run "$SERVER_PORT")
  DIRECT=$(run "$RESPONDER_PORT")
  RATIO=$(awk -v a="$(rps "$SERVER")" -v b="$(rps "$DIRECT")" 'BEGIN { printf "%.2f", a / b }')
  RATIOS+=("$RATIO")
  echo "round $round"
  printf '  %-*s %s\n' "$((WIDTH + 1))" "$BENCH_ROUTE:" "${SERVER#RESULT }"
  printf '  %-*s %s\n' "$((WIDTH + 1))" "$BENCH_DIRECT:" "${DIRECT#RESULT }"
  echo "  ratio route/direct: $RATIO"
done
printf '%s\n' "${RATIOS[@]}" | sort -n | awk '{ r[NR] = $1 } END { printf "median ratio route/direct: %s\n", r[int((NR + 1) / 2)] }'
