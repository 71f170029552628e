#!/usr/bin/env bash
# The peripheral list route over a table of 1,000 peripherals next to the same two statements run
# directly through the pool behind a minimal Beast responder, on loopback, and their ratio.
#   bench/peripheral/run_wrk.sh [build dir] [seconds] [connections] [rows] [page size]
# The build dir must be configured with -DVELK_BUILD_BENCH=ON (a Release build measures best).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
export BUILD=${1:-$ROOT/build/bench} SECONDS_PER_RUN=${2:-10} CONNECTIONS=${3:-32}
export VELK_BENCH_PAGE=${5:-20}
export SERVER_PORT=${VELK_BENCH_SERVER_PORT:-28091} RESPONDER_PORT=${VELK_BENCH_RESPONDER_PORT:-28092}
export BENCH_TARGET=peripheral_list_bench BENCH_DIR=peripheral BENCH_LUA=list_route.lua BENCH_SERVICES=1
export BENCH_ROUTE="velkserver (peripheral list route)" BENCH_DIRECT="same statements through the pool"
exec "$ROOT/bench/support/run_wrk.sh" "${4:-1000}" "$VELK_BENCH_PAGE"
