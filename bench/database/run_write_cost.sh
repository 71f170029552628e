#!/usr/bin/env bash
# The cost of an autocommitted write in each build given, the builds taking turns for
# VELK_BENCH_ROUNDS rounds (default 3), over a MariaDB and a Redis of the run's own:
#  - database_bench PoolPointUpdate: real time and statements per write through the pool;
#  - the local-user switch (POST /api/v2/config/localuser) on a whole velkserver under wrk with 1
#    and 16 connections for VELK_BENCH_SECONDS (default 10) each: requests per second, latency,
#    the statements MariaDB counted per request (Questions; the route needs no backend) and the
#    server's CPU time per request.
#   bench/database/run_write_cost.sh <build dir> [<build dir> ...]
# Each build dir is configured Release with -DVELK_BUILD_BENCH=ON; velkserver and database_bench
# are built here. On a shared machine run it whole under `flock /work/bench.lock taskset -c 6,7`.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
SECONDS_PER_RUN=${VELK_BENCH_SECONDS:-10}
ROUNDS=${VELK_BENCH_ROUNDS:-3}
PORT=${VELK_BENCH_MYSQL_PORT:-28317}
REDIS_PORT=${VELK_BENCH_REDIS_PORT:-28318}
HTTP_PORT=${VELK_BENCH_SERVER_PORT:-28319}
for b in "$@"; do cmake --build "$b" --target velkserver database_bench >/dev/null; done

source "$ROOT/bench/apiinterface/private_mariadb.sh"
redis-server --port "$REDIS_PORT" --bind 127.0.0.1 --save '' --appendonly no --dir "$DIR" >"$DIR/redis.log" 2>&1 &
REDIS_PID=$!
SERVER_PID=
trap 'kill $SERVER_PID $REDIS_PID 2>/dev/null || true; cleanup' EXIT
for _ in $(seq 100); do redis-cli -p "$REDIS_PORT" ping 2>/dev/null | grep -q PONG && break; sleep 0.1; done
SQL="mariadb --no-defaults --socket=$DIR/mysqld.sock -uroot"
$SQL -e "CREATE DATABASE velk"
$SQL velk <"$ROOT/db/schema.sql"
sed -e "s/^Port: .*/Port: $HTTP_PORT/" -e "s/^  port: 23306/  port: $PORT/" -e "s/^  username: velk/  username: probe/" \
  -e "s/^  password: velk-local-pass/  password: probe-pass/" -e "s/^  host: 127.0.0.1:26379 /  host: 127.0.0.1:$REDIS_PORT /" \
  -e "s/^  Level: info/  Level: error/" "$ROOT/etc/velkservice.yaml" >"$DIR/velkservice.yaml"

questions() { $SQL -N -e "SHOW GLOBAL STATUS LIKE 'Questions'" | awk '{ print $2 }'; }
cpu() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
TICKS=$(getconf CLK_TCK)

# wrk_run <connections>: one run against the server running now.
wrk_run() {
  local q0 q1 c0 c1 out
  q0=$(questions)
  c0=$(cpu "$SERVER_PID")
  out=$(wrk -t"$(( $1 < 2 ? 1 : 2 ))" -c"$1" -d"${SECONDS_PER_RUN}s" --latency -s "$ROOT/bench/database/localuser_post.lua" \
    "http://127.0.0.1:$HTTP_PORT" | grep '^RESULT')
  c1=$(cpu "$SERVER_PID")
  q1=$(questions)
  awk -v o="$out" -v q="$((q1 - q0))" -v t="$((c1 - c0))" -v hz="$TICKS" 'BEGIN {
    match(o, /requests=[0-9]+/); n = substr(o, RSTART + 9, RLENGTH - 9)
    printf "%s statements_per_req=%.2f cpu_us_per_req=%.0f\n", substr(o, 8), (n > 0 ? q / n : 0),
      (n > 0 ? t / hz * 1e6 / n : 0) }'
}

for round in $(seq "$ROUNDS"); do
  for b in "$@"; do
    echo "== round $round, $b, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    "$b/bench/database/database_bench" --benchmark_filter='PoolPointUpdate' --benchmark_min_time=3 2>/dev/null |
      grep '^PoolPointUpdate' | sed 's/^/  /'
    "$b/cmd/velkserver/velkserver" -f "$DIR/velkservice.yaml" >"$DIR/server.log" 2>&1 &
    SERVER_PID=$!
    for _ in $(seq 300); do
      curl -sf "http://127.0.0.1:$HTTP_PORT/api/v2/config/localuser" >/dev/null 2>&1 && break
      sleep 0.1
    done
    curl -s -X POST -H 'Content-Type: application/json' -d '{"enable":true}' \
      "http://127.0.0.1:$HTTP_PORT/api/v2/config/localuser" | grep -q '"code":0' ||
      { echo "the route does not answer 0:"; tail -5 "$DIR/server.log"; exit 1; }
    for c in 1 16; do echo "  localuser c=$c: $(wrk_run "$c")"; done
    kill -TERM "$SERVER_PID"
    wait "$SERVER_PID" || true
    SERVER_PID=
  done
done
