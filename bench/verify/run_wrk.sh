#!/usr/bin/env bash
# The verify route (the reverse proxy's sub-request) against an in-process authorization backend,
# next to the same unary call made directly with a gRPC stub behind a minimal Beast responder, on
# loopback, and their ratio (goal: 0.8 or more).
#   bench/verify/run_wrk.sh [build dir] [seconds] [connections]
# The build dir must be configured with -DVELK_BUILD_BENCH=ON (a Release build measures best).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
export BUILD=${1:-$ROOT/build/bench} SECONDS_PER_RUN=${2:-10} CONNECTIONS=${3:-32}
export SERVER_PORT=${VELK_BENCH_SERVER_PORT:-28741} RESPONDER_PORT=${VELK_BENCH_RESPONDER_PORT:-28742}
export BENCH_TARGET=verify_bench BENCH_DIR=verify BENCH_LUA=verify_route.lua
export BENCH_ROUTE="velkserver (verify route)" BENCH_DIRECT="same call with a gRPC stub"
exec "$ROOT/bench/support/run_wrk.sh"
