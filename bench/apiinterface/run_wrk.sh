#!/usr/bin/env bash
# The API-interface list route over a table of 1,000 interfaces next to the same statements (one
# transaction holding the page and the count) run directly through the pool behind a minimal Beast
# responder, on loopback, and their ratio. By default the route lists every row.
#   bench/apiinterface/run_wrk.sh [build dir] [seconds] [connections] [rows] [page size, 0: all rows]
# The build dir must be configured with -DVELK_BUILD_BENCH=ON (a Release build measures best).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
export BUILD=${1:-$ROOT/build/bench} SECONDS_PER_RUN=${2:-10} CONNECTIONS=${3:-32}
export VELK_BENCH_PAGE=${5:-0}
export SERVER_PORT=${VELK_BENCH_SERVER_PORT:-28093} RESPONDER_PORT=${VELK_BENCH_RESPONDER_PORT:-28094}
export BENCH_TARGET=apiinterface_list_bench BENCH_DIR=apiinterface BENCH_LUA=list_route.lua BENCH_SERVICES=1
export BENCH_ROUTE="velkserver (API-interface list route)" BENCH_DIRECT="same statements through the pool"
exec "$ROOT/bench/support/run_wrk.sh" "${4:-1000}" "$VELK_BENCH_PAGE"
