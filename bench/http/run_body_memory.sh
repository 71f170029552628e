#!/usr/bin/env bash
# Large decoded bodies against velkserver builds taking turns in one sitting (see
# body_memory_probe.cpp): peak resident memory over a quiet baseline for each count of 1 MiB list
# bodies sent at once while the backend answers after BACKEND_MS, what they were answered, and a
# batch create of 10,000 groups, over the MariaDB and Redis of scripts/services.sh.
#   bench/http/run_body_memory.sh <probe build dir> <velkserver> [<velkserver> ...]
# The probe's build dir must be configured with -DVELK_BUILD_BENCH=ON; each velkserver is a server
# binary of the build to measure. VELK_BODY_COUNTS ("8 32 64") and VELK_BODY_BACKEND_MS (5000).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$1
shift
COUNTS=${VELK_BODY_COUNTS:-8 32 64}
BACKEND_MS=${VELK_BODY_BACKEND_MS:-5000}

cmake --build "$BUILD" --target body_memory_probe >/dev/null
bash "$ROOT/scripts/services.sh" start >/dev/null
eval "$(bash "$ROOT/scripts/services.sh" env)"
for server in "$@"; do
  echo "== $server, $(date -u +%H:%M:%S) UTC, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  # shellcheck disable=SC2086
  "$BUILD/bench/http/body_memory_probe" "$server" "$BACKEND_MS" $COUNTS
done
