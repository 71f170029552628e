# Sourced by the create probes' scripts: starts a MariaDB of their own with max_connections 151
# (the server's default) on a private port and data directory, stopped and removed on exit, and
# points the probes at it (VELK_TEST_MYSQL_*; its process in VELK_PROBE_DB_PID). Needs $PORT; sets $DIR, a directory for the run.
DIR=$(mktemp -d /tmp/velk_probe_db.XXXXXX)
mariadb-install-db --no-defaults --datadir="$DIR/data" --user="$(id -un)" --auth-root-authentication-method=socket \
  --skip-test-db >"$DIR/install.log" 2>&1
mariadbd --no-defaults --datadir="$DIR/data" --socket="$DIR/mysqld.sock" --port="$PORT" --bind-address=127.0.0.1 \
  --pid-file="$DIR/mysqld.pid" --log-error="$DIR/error.log" --user="$(id -un)" --skip-name-resolve \
  --innodb-buffer-pool-size=128M --innodb-flush-log-at-trx-commit=2 --max-connections=151 \
  --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci >/dev/null 2>&1 &
DB_PID=$!
# For a probe that stops and resumes it.
export VELK_PROBE_DB_PID=$DB_PID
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
GRANT ALL PRIVILEGES ON *.* TO 'probe'@'127.0.0.1' WITH GRANT OPTION;
SQL
export VELK_TEST_MYSQL_HOST=127.0.0.1 VELK_TEST_MYSQL_PORT=$PORT VELK_TEST_MYSQL_USER=probe \
  VELK_TEST_MYSQL_PASSWORD=probe-pass
