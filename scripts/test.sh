#!/usr/bin/env bash
# Installs what is missing, builds the suite with AddressSanitizer and UBSan, starts the private
# MariaDB and Redis, and runs every test through ctest. VELK_WERROR=ON (as CI runs it) fails the
# build on a compiler warning in our own code. At the end it stops the servers it started (those
# found running stay, as do those another test run still uses) and its last line says which run on.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${VELK_TEST_BUILD_DIR:-$ROOT/build/test}
JOBS=${VELK_JOBS:-$(nproc)}
bash "$ROOT/scripts/setup.sh"
export CCACHE_BASEDIR=$ROOT CCACHE_COMPRESS=1 CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELK_SANITIZE=ON -DVELK_BUILD_TESTS=ON -DVELK_SHARED_LIBS=ON \
  -DVELK_WERROR="${VELK_WERROR:-OFF}" >/dev/null
cmake --build "$BUILD" -j "$JOBS"
trap 'bash "$ROOT/scripts/services.sh" release $$' EXIT
trap 'exit 130' INT TERM
bash "$ROOT/scripts/services.sh" acquire $$
eval "$(bash "$ROOT/scripts/services.sh" env)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$BUILD"
ctest --output-on-failure -j "$JOBS" "$@"
