#!/usr/bin/env bash
# Installs what is missing, builds the server optimized, starts the private MariaDB and Redis with
# the schema, and runs the server on etc/velkservice.yaml (extra arguments go to the server).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${VELK_RUN_BUILD_DIR:-$ROOT/build/release}
bash "$ROOT/scripts/setup.sh"
export CCACHE_BASEDIR=$ROOT CCACHE_COMPRESS=1 CCACHE_NOHASHDIR=1
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELK_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
bash "$ROOT/scripts/services.sh" start
cd "$ROOT"
if [ -x "$BUILD/cmd/velkserver/velkserver" ]; then
  # A local database made by an older schema gets the columns and keys the server checks for.
  # What the upgrade cannot add (duplicates block a key) is the server's start-up check to judge:
  # it stops only where serving would store wrong rows.
  "$BUILD/cmd/velkserver/velkserver" -f etc/velkservice.yaml -upgrade-schema || true
  exec "$BUILD/cmd/velkserver/velkserver" -f etc/velkservice.yaml "$@"
fi
echo "services are up (MariaDB 127.0.0.1:${VELK_MYSQL_PORT:-23306}, Redis 127.0.0.1:${VELK_REDIS_PORT:-26379}); the server binary is not built yet"
