#!/usr/bin/env bash
# The terminal list route with its details against in-process terminal and organization backends,
# next to the ListTerminals unary call made directly with a gRPC stub behind a minimal Beast
# responder, on loopback, and their ratio.
#   bench/terminal_list/run_wrk.sh [build dir] [seconds] [connections] [page size]
# The build dir must be configured with -DVELK_BUILD_BENCH=ON (a Release build measures best).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
export BUILD=${1:-$ROOT/build/bench} SECONDS_PER_RUN=${2:-10} CONNECTIONS=${3:-32}
export VELK_BENCH_PAGE=${4:-20}
export SERVER_PORT=${VELK_BENCH_SERVER_PORT:-28111} RESPONDER_PORT=${VELK_BENCH_RESPONDER_PORT:-28112}
export BENCH_TARGET=terminal_list_bench BENCH_DIR=terminal_list BENCH_LUA=list_route.lua
export BENCH_ROUTE="velkserver (terminal list route)" BENCH_DIRECT="same call with a gRPC stub"
exec "$ROOT/bench/support/run_wrk.sh" "$VELK_BENCH_PAGE"
