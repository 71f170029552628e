#!/usr/bin/env bash
# Installs what is missing, builds the server optimized, starts the private MariaDB and Redis with
# the schema, and runs the server on etc/velkservice.yaml (extra arguments go to the server).
# The server counts as a user of those servers for as long as it runs: a test run that ends
# meanwhile leaves them running (see scripts/services.sh).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${VELK_RUN_BUILD_DIR:-$ROOT/build/release}
bash "$ROOT/scripts/setup.sh"
export CCACHE_BASEDIR=$ROOT CCACHE_COMPRESS=1 CCACHE_NOHASHDIR=1
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELK_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
# The user is this shell's pid, which the server keeps through exec; once it ends, the entry
# counts no more. Until then, a failure here drops it at once.
trap 'bash "$ROOT/scripts/services.sh" release $$ >/dev/null' EXIT
bash "$ROOT/scripts/services.sh" acquire $$
cd "$ROOT"
# The configuration the server will read: the last -f given, as the server takes it.
conf=etc/velkservice.yaml
prev=
for a in "$@"; do
  case $prev in -f | --f) conf=$a ;; esac
  case $a in -f=* | --f=*) conf=${a#*=} ;; esac
  prev=$a
done
if [ -x "$BUILD/cmd/velkserver/velkserver" ]; then
  # A local database made by an older schema gets the columns and keys the server checks for.
  # What the upgrade cannot add (duplicates block a key) is the server's start-up check to judge:
  # it stops only where serving would store wrong rows.
  "$BUILD/cmd/velkserver/velkserver" -f "$conf" -upgrade-schema || true
  exec "$BUILD/cmd/velkserver/velkserver" -f etc/velkservice.yaml "$@"
fi
# The servers stay up for the binary to come, as "services.sh start" leaves them.
trap - EXIT
echo "services are up (MariaDB 127.0.0.1:${VELK_MYSQL_PORT:-23306}, Redis 127.0.0.1:${VELK_REDIS_PORT:-26379}); the server binary is not built yet"
