#!/usr/bin/env bash
# Resident memory of velkserver through a storm: every route walked three times with hostile
# bodies from 64 connections, then idle; prints RSS before, after each walk and while idle.
#   bench/storm/storm.sh [path/to/velkserver] [walks] [connections] [idle seconds]
# Loopback only, on the local MariaDB and Redis of scripts/services.sh; the backends are left
# unreachable (their calls fail at once). Build the server as Release without sanitizers, e.g.
#   cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELK_BUILD_TESTS=OFF
#   cmake --build build/rel --target velkserver
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BIN=${1:-$ROOT/build/rel/cmd/velkserver/velkserver}
WALKS=${2:-3}
CONNECTIONS=${3:-64}
IDLE=${4:-60}
PORT=${VELK_BENCH_STORM_PORT:-28096}

bash "$ROOT/scripts/services.sh" start >/dev/null
CFG=$(mktemp --suffix=.yaml)
LOG=$(mktemp)
sed -e "s/^Port: .*/Port: $PORT/" -e 's/^  Level: info/  Level: error/' "$ROOT/etc/velkservice.yaml" >"$CFG"
cd "$ROOT"
"$BIN" -f "$CFG" -init >/dev/null 2>&1 || true
"$BIN" -f "$CFG" >"$LOG" 2>&1 &
PID=$!
trap 'kill -TERM $PID 2>/dev/null; wait $PID 2>/dev/null; rm -f "$CFG" "$LOG"' EXIT
for _ in $(seq 300); do
  curl -sf -o /dev/null "http://127.0.0.1:$PORT/api/v2/statisticinfo" 2>/dev/null && break
  kill -0 $PID 2>/dev/null || { cat "$LOG"; exit 1; }
  sleep 0.1
done
python3 "$ROOT/bench/storm/storm.py" "$PID" "$PORT" "$WALKS" "$CONNECTIONS" "$IDLE"
echo "server log: $(wc -c <"$LOG") bytes"
