#!/usr/bin/env bash
# API-interface creates against a slow backend on two servers sharing one database (see
# create_burst_probe.cpp), over a MariaDB of its own started here with max_connections 151 (the
# server's default) on a private port and data directory, and the Redis of scripts/services.sh.
#   bench/apiinterface/run_create_burst.sh [build dir] [creates] [backend ms]
# The build dir must be configured with -DVELK_BUILD_BENCH=ON (a Release build measures best).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build/bench}
CREATES=${2:-300}
BACKEND_MS=${3:-2000}
PORT=${VELK_BENCH_MYSQL_PORT:-28306}

cmake --build "$BUILD" --target create_burst_probe >/dev/null
bash "$ROOT/scripts/services.sh" start >/dev/null
eval "$(bash "$ROOT/scripts/services.sh" env)"
source "$ROOT/bench/apiinterface/private_mariadb.sh"
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
# The servers' error lines (every cut create logs some) go to a file, shown only when the probe fails.
"$BUILD/bench/apiinterface/create_burst_probe" "$CREATES" "$BACKEND_MS" 2>"$DIR/probe.log" ||
  { tail -20 "$DIR/probe.log"; exit 1; }
