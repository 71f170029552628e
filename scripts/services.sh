#!/usr/bin/env bash
# Starts, checks and stops the project's private MariaDB and Redis on loopback.
#   scripts/services.sh start|stop|status|env
#   scripts/services.sh acquire <pid> | release <pid>   (the test command's use, below)
# Data lives under $VELK_SERVICES_DIR (default: build/services in the repository), never in the
# system's own directories. A server already answering on the port is reused.
#
# Test runs share the servers on these ports, from any checkout: "acquire" starts what does not
# answer and counts the run (process <pid>) among their users; "release" drops it, and the last run
# to leave stops the servers that test runs started, never those found already running. Both print
# what they did in one line. The users and the servers started live in $REG. scripts/run.sh is a
# user too: it acquires with its own pid and then execs the server, which keeps that pid, so the
# servers stay while it serves; a user whose process has ended counts no more.
#
# A server that does not start is named on stderr with the end of its log, and the command fails.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
DIR=${VELK_SERVICES_DIR:-$ROOT/build/services}
MYSQL_PORT=${VELK_MYSQL_PORT:-23306}
REDIS_PORT=${VELK_REDIS_PORT:-26379}
MYSQL_USER=${VELK_MYSQL_USER:-velk}
MYSQL_PASSWORD=${VELK_MYSQL_PASSWORD:-velk-local-pass}
MYSQL_DB=${VELK_MYSQL_DB:-velk}

REG=${VELK_SERVICES_REGISTRY:-/tmp/velk-services-$MYSQL_PORT-$REDIS_PORT}
# Set by "acquire": the file where each server started gets a line "<name> <pid>".
TRACK=${TRACK:-}

# track <name> <pidfile>: notes a server this call started, for "release" to stop.
track() {
  [ -n "$TRACK" ] || return 0
  local pid; pid=$(cat "$2" 2>/dev/null || true)
  [ -n "$pid" ] && echo "$1 $pid" >>"$TRACK"
  return 0
}

mysql_alive() { mariadb-admin --no-defaults -h127.0.0.1 -P"$MYSQL_PORT" -u"$MYSQL_USER" -p"$MYSQL_PASSWORD" ping >/dev/null 2>&1; }
redis_alive() { redis-cli -h 127.0.0.1 -p "$1" ping 2>/dev/null | grep -q PONG; }

wait_for() {  # wait_for <seconds> <command...>
  local n=$(( $1 * 10 )); shift
  for _ in $(seq 1 "$n"); do "$@" && return 0; sleep 0.1; done
  return 1
}

# not_started <what> <log> [why]: says which server did not start and shows the end of its log.
not_started() {
  local what=$1 log=$2 why=${3:-}
  {
    echo "$what did not start${why:+: $why}; the end of $log:"
    if [ -s "$log" ]; then tail -n 20 "$log" | sed 's/^/  | /'; else echo "  | (empty or missing)"; fi
  } >&2
  return 1
}

# mariadb-install-db splits its data directory at blanks (and trips on quotes): a path holding
# anything but plain characters is reached through a symbolic link in a fresh directory under /tmp.
install_mysql() {  # install_mysql <datadir> <log>
  local data=$1 log=$2 via=$1 tmp=""
  mkdir -p "$data"
  case $data in
    *[!A-Za-z0-9/._+-]*)
      tmp=$(mktemp -d /tmp/velk-mariadb-install.XXXXXX)
      ln -s "$data" "$tmp/data"
      via=$tmp/data
      ;;
  esac
  local rc=0
  mariadb-install-db --no-defaults --datadir="$via" --user="$(id -un)" \
    --auth-root-authentication-method=socket --skip-test-db >"$log" 2>&1 || rc=$?
  [ -z "$tmp" ] || rm -rf "$tmp"
  [ "$rc" = 0 ] && [ -d "$data/mysql" ] || not_started mariadb "$log" "mariadb-install-db failed (status $rc)"
}

start_mysql() {
  if mysql_alive; then return 0; fi
  local d=$DIR/mariadb
  mkdir -p "$d"
  if [ ! -d "$d/data/mysql" ]; then
    install_mysql "$d/data" "$d/install.log" || return 1
  fi
  nohup mariadbd --no-defaults --datadir="$d/data" --socket="$d/mysqld.sock" --port="$MYSQL_PORT" \
    --bind-address=127.0.0.1 --pid-file="$d/mysqld.pid" --log-error="$d/error.log" --user="$(id -un)" \
    --skip-name-resolve --innodb-buffer-pool-size=128M --innodb-flush-log-at-trx-commit=2 \
    --max-connections=500 --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    >/dev/null 2>&1 &
  wait_for 60 test -S "$d/mysqld.sock" || { not_started mariadb "$d/error.log" "no socket after 60 s"; return 1; }
  wait_for 30 mariadb-admin --no-defaults --socket="$d/mysqld.sock" -uroot ping >/dev/null 2>&1 \
    || { not_started mariadb "$d/error.log" "no answer on its socket after 30 s"; return 1; }
  mariadb --no-defaults --socket="$d/mysqld.sock" -uroot >"$d/setup.log" 2>&1 <<SQL || { not_started mariadb "$d/setup.log" "its user and database could not be made"; return 1; }
CREATE USER IF NOT EXISTS '$MYSQL_USER'@'127.0.0.1' IDENTIFIED BY '$MYSQL_PASSWORD';
CREATE USER IF NOT EXISTS '$MYSQL_USER'@'localhost' IDENTIFIED BY '$MYSQL_PASSWORD';
GRANT ALL PRIVILEGES ON *.* TO '$MYSQL_USER'@'127.0.0.1' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO '$MYSQL_USER'@'localhost' WITH GRANT OPTION;
CREATE DATABASE IF NOT EXISTS \`$MYSQL_DB\` CHARACTER SET utf8mb4;
FLUSH PRIVILEGES;
SQL
  wait_for 30 mysql_alive || { not_started mariadb "$d/error.log" "no answer on 127.0.0.1:$MYSQL_PORT after 30 s"; return 1; }
  wait_for 10 test -s "$d/mysqld.pid" || { not_started mariadb "$d/error.log" "no pid file"; return 1; }
  track "mariadb 127.0.0.1:$MYSQL_PORT" "$d/mysqld.pid"
}

load_schema() {
  [ -f "$ROOT/db/schema.sql" ] || return 0
  mariadb --no-defaults -h127.0.0.1 -P"$MYSQL_PORT" -u"$MYSQL_USER" -p"$MYSQL_PASSWORD" \
    -e "CREATE DATABASE IF NOT EXISTS \`$MYSQL_DB\` CHARACTER SET utf8mb4"
  mariadb --no-defaults -h127.0.0.1 -P"$MYSQL_PORT" -u"$MYSQL_USER" -p"$MYSQL_PASSWORD" "$MYSQL_DB" <"$ROOT/db/schema.sql" \
    || { echo "the schema db/schema.sql could not be loaded into $MYSQL_DB on 127.0.0.1:$MYSQL_PORT" >&2; return 1; }
}

start_redis_at() {  # start_redis_at <port> <name> [extra args...]
  local port=$1 name=$2; shift 2
  if redis_alive "$port"; then return 0; fi
  local d=$DIR/$name
  mkdir -p "$d"
  redis-server --port "$port" --bind 127.0.0.1 --dir "$d" --daemonize yes --pidfile "$d/redis.pid" \
    --logfile "$d/redis.log" --save "" --appendonly no "$@" >/dev/null \
    || { not_started "$name" "$d/redis.log" "redis-server failed"; return 1; }
  wait_for 20 redis_alive "$port" || { not_started "$name" "$d/redis.log" "no answer on 127.0.0.1:$port after 20 s"; return 1; }
  track "$name 127.0.0.1:$port" "$d/redis.pid"
}

start_redis() { start_redis_at "$REDIS_PORT" redis; }

# Extra Redis topologies used by the connector tests (sentinel, cluster) hook in here.
EXTRA="$ROOT/scripts/services-extra.sh"
[ -f "$EXTRA" ] && . "$EXTRA"

stop_pidfile() {
  local f=$1
  [ -f "$f" ] || return 0
  local pid; pid=$(cat "$f" 2>/dev/null || true)
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -f "$f"
}

# stop_pid <pid> <name>: ends a server a test run started, if that process still runs it.
stop_pid() {
  local pid=$1
  kill -0 "$pid" 2>/dev/null || return 0
  grep -qaE 'mariadbd|redis-server|redis-sentinel' "/proc/$pid/cmdline" 2>/dev/null || return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
}

# The start time of process <pid> (in clock ticks since boot), empty when it does not run: with
# the pid it names one process, even once the pid is reused.
started_at() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  # The fields after the command name, which may hold blanks and parentheses; the 22nd is the start.
  stat=${stat##*) }
  echo "$stat" | cut -d' ' -f20
}

# Live users of the servers, after dropping those whose process has ended. A user's file holds its
# start time (empty from older scripts: then the pid alone counts).
live_users() {
  local f pid was
  for f in "$REG"/users/*; do
    [ -e "$f" ] || continue
    pid=${f##*/}
    was=$(cat "$f" 2>/dev/null || true)
    if kill -0 "$pid" 2>/dev/null && { [ -z "$was" ] || [ "$was" = "$(started_at "$pid")" ]; }; then
      echo "$pid"
    else
      rm -f "$f"
    fi
  done
}

start_all() {
  start_mysql
  start_redis
  if declare -F start_extra >/dev/null; then start_extra; fi
  load_schema
}

case "${1:-start}" in
  start) start_all ;;
  acquire)
    user=${2:?usage: $0 acquire <pid>}
    mkdir -p "$REG/users"
    exec 8>"$REG/lock"
    flock 8
    touch "$REG/started"
    before=$(wc -l <"$REG/started")
    # The servers must not inherit the lock's descriptor: they would hold the lock as long as they run.
    TRACK=$REG/started start_all 8>&-
    started_at "$user" >"$REG/users/$user"
    now=$(($(wc -l <"$REG/started") - before))
    if [ "$now" -gt 0 ]; then
      echo "test services: started $(tail -n "$now" "$REG/started" | cut -d' ' -f1 | paste -sd, -)"
    else
      echo "test services: all were running already"
    fi
    ;;
  release)
    user=${2:?usage: $0 release <pid>}
    mkdir -p "$REG/users"
    exec 8>"$REG/lock"
    flock 8
    rm -f "$REG/users/$user"
    others=$(live_users | paste -sd' ' -)
    started=$(cat "$REG/started" 2>/dev/null || true)
    if [ -n "$others" ]; then
      echo "test services left running for the users still on them (pid $others); the last test run to end stops those started by a user"
    else
      if [ -n "$started" ]; then
        # Dependants first: the sentinel, the replicas and cluster, then Redis, then MariaDB.
        tac "$REG/started" | while read -r name _ pid; do stop_pid "$pid" "$name"; done
        : >"$REG/started"
      fi
      left=$(bash "$0" status | grep ': up' | sed 's/: up on / /' | paste -sd, - || true)
      if [ -n "$left" ]; then
        echo "test services left running as they were found ($left); stop them with: bash $(printf '%q' "$ROOT/scripts/services.sh") stop"
      else
        echo "test services stopped: none left running"
      fi
    fi
    ;;
  schema) load_schema ;;
  stop)
    declare -F stop_extra >/dev/null && stop_extra
    stop_pidfile "$DIR/redis/redis.pid"
    stop_pidfile "$DIR/mariadb/mysqld.pid"
    ;;
  status)
    mysql_alive && echo "mariadb: up on 127.0.0.1:$MYSQL_PORT" || echo "mariadb: down"
    redis_alive "$REDIS_PORT" && echo "redis: up on 127.0.0.1:$REDIS_PORT" || echo "redis: down"
    declare -F status_extra >/dev/null && status_extra
    ;;
  env)
    echo "export VELK_TEST_MYSQL_HOST=127.0.0.1 VELK_TEST_MYSQL_PORT=$MYSQL_PORT VELK_TEST_MYSQL_USER=$MYSQL_USER VELK_TEST_MYSQL_PASSWORD=$MYSQL_PASSWORD"
    echo "export VELK_TEST_REDIS_HOST=127.0.0.1 VELK_TEST_REDIS_PORT=$REDIS_PORT"
    declare -F env_extra >/dev/null && env_extra
    ;;
  *) echo "usage: $0 start|stop|status|schema|env|acquire <pid>|release <pid>" >&2; exit 2 ;;
esac
