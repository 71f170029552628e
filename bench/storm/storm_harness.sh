#!/usr/bin/env bash
# The storm against the HTTP server alone (storm_server: every route path, handlers that parse and
# copy their bodies), with the allocator velkserver is built with.
#   bench/storm/storm_harness.sh [build dir] [walks] [connections] [idle seconds]
# The build dir must be configured with -DVELK_BUILD_BENCH=ON, as Release without sanitizers.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build/bench}
WALKS=${2:-3}
CONNECTIONS=${3:-64}
IDLE=${4:-30}
PORT=${VELK_BENCH_STORM_PORT:-28097}
cmake --build "$BUILD" --target storm_server >/dev/null
ROUTES=$(mktemp)
LOG=$(mktemp)
python3 "$ROOT/bench/storm/storm.py" --routes >"$ROUTES"
"$BUILD/bench/storm/storm_server" "$PORT" "$ROUTES" >"$LOG" 2>&1 &
PID=$!
trap 'kill -TERM $PID 2>/dev/null; wait $PID 2>/dev/null; rm -f "$ROUTES" "$LOG"' EXIT
for _ in $(seq 100); do grep -q ready "$LOG" && break; sleep 0.1; done
echo "== $(head -1 "$LOG")"
python3 "$ROOT/bench/storm/storm.py" "$PID" "$PORT" "$WALKS" "$CONNECTIONS" "$IDLE"
