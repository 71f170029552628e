#!/usr/bin/env bash
# Wall time of start-up: the init run (-init) and a serving run up to its first answered request.
#   bench/startup/startup.sh [path/to/velkserver] [config]   (the local services must be up)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BIN=${1:-$ROOT/build/release/cmd/velkserver/velkserver}
CFG=${2:-$ROOT/etc/velkservice.yaml}
RUNS=${RUNS:-5}
PORT=$(grep -E '^Port:' "$CFG" | awk '{print $2}')
cd "$ROOT"
ms() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }

for i in $(seq 1 "$RUNS"); do
  t0=$(date +%s%N)
  "$BIN" -f "$CFG" -init >/dev/null 2>&1
  echo "init run $i: $(ms "$t0") ms"
done

for i in $(seq 1 "$RUNS"); do
  t0=$(date +%s%N)
  "$BIN" -f "$CFG" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1 1000); do
    curl -sf "http://127.0.0.1:$PORT/api/v2/statisticinfo" >/dev/null 2>&1 && break
    sleep 0.005
  done
  echo "first answered request $i: $(ms "$t0") ms"
  kill -TERM "$pid"
  wait "$pid" || true
done
