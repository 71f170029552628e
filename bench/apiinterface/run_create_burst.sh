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
DIR=$(mktemp -d /tmp/velk_burst.XXXXXX)
mariadb-install-db --no-defaults --datadir="$DIR/data" --user="$(id -un)" --auth-root-authentication-method=socket \
  --skip-test-db >"$DIR/install.log" 2>&1
mariadbd --no-defaults --datadir="$DIR/data" --socket="$DIR/mysqld.sock" --port="$PORT" --bind-address=127.0.0.1 \
  --pid-file="$DIR/mysqld.pid" --log-error="$DIR/error.log" --user="$(id -un)" --skip-name-resolve \
  --innodb-buffer-pool-size=128M --innodb-flush-log-at-trx-commit=2 --max-connections=151 \
  --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci >/dev/null 2>&1 &
DB_PID=$!
cleanup() {
  kill "$DB_PID" 2>/dev/null || true
  wait "$DB_PID" 2>/dev/null || true
  rm -rf "$DIR"
}
trap cleanup EXIT
for _ in $(seq 300); do
  mariadb-admin --no-defaults --socket="$DIR/mysqld.sock" -uroot ping >/dev/null 2>&1 && break
  sleep 0.1
done
mariadb --no-defaults --socket="$DIR/mysqld.sock" -uroot <<SQL
CREATE USER 'probe'@'127.0.0.1' IDENTIFIED BY 'probe-pass';
GRANT ALL PRIVILEGES ON *.* TO 'probe'@'127.0.0.1';
SQL
export VELK_TEST_MYSQL_HOST=127.0.0.1 VELK_TEST_MYSQL_PORT=$PORT VELK_TEST_MYSQL_USER=probe \
  VELK_TEST_MYSQL_PASSWORD=probe-pass
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
# The servers' error lines (every cut create logs some) go to a file, shown only when the probe fails.
"$BUILD/bench/apiinterface/create_burst_probe" "$CREATES" "$BACKEND_MS" 2>"$DIR/probe.log" ||
  { tail -20 "$DIR/probe.log"; exit 1; }
