#!/usr/bin/env bash
# The terminal group list route against an in-process terminal backend, next to the same unary
# call made directly with a gRPC stub behind a minimal Beast responder, on loopback, and their ratio.
#   bench/terminal_group/run_wrk.sh [build dir] [seconds] [connections] [page size]
# The build dir must be configured with -DVELK_BUILD_BENCH=ON (a Release build measures best).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
export BUILD=${1:-$ROOT/build/bench} SECONDS_PER_RUN=${2:-10} CONNECTIONS=${3:-32}
export VELK_BENCH_PAGE=${4:-20}
export SERVER_PORT=${VELK_BENCH_SERVER_PORT:-28101} RESPONDER_PORT=${VELK_BENCH_RESPONDER_PORT:-28102}
export BENCH_TARGET=terminal_group_bench BENCH_DIR=terminal_group BENCH_LUA=list_route.lua
export BENCH_ROUTE="velkserver (terminal group list route)" BENCH_DIRECT="same call with a gRPC stub"
exec "$ROOT/bench/support/run_wrk.sh" "$VELK_BENCH_PAGE"
