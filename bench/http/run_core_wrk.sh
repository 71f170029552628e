#!/usr/bin/env bash
# wrk against the HTTP core alone (http_core_bench serve: the envelope route with a fixed answer,
# no route table, binding or logic), keep-alive and connection-per-request ("Connection: close":
# a new connection for every request, as a reverse proxy opens towards its upstream unless told
# otherwise), at each connection count, for one or more builds taking turns in one sitting: the
# builds of a change and of its base load the machine alike.
#   bench/http/run_core_wrk.sh [seconds] [connection counts] [rounds] <build dir>...
#   e.g. bench/http/run_core_wrk.sh 5 "16 64 256" 2 build/bench /tmp/base/build/bench
# Each build dir must hold bench/http/http_core_bench built (a Release build measures best).
# Environment: VELK_BENCH_WRK_THREADS (2), VELK_BENCH_IO_THREADS (4, the server's loops),
# VELK_BENCH_SCENARIOS ("keepalive close"), VELK_BENCH_SERVER_CPUS and VELK_BENCH_WRK_CPUS
# (taskset lists, e.g. 2-5 and 6,7) to keep the server and wrk on cores apart.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
SECONDS_PER_RUN=${1:-5}
COUNTS=${2:-16 64 256}
ROUNDS=${3:-1}
shift 3 || true
[ $# -gt 0 ] || { echo "usage: $0 [seconds] [connection counts] [rounds] <build dir>..." >&2; exit 2; }
WRK_THREADS=${VELK_BENCH_WRK_THREADS:-2}
SCENARIOS=${VELK_BENCH_SCENARIOS:-keepalive close}
SERVER_CPUS=${VELK_BENCH_SERVER_CPUS:-}
WRK_CPUS=${VELK_BENCH_WRK_CPUS:-}
PORT=${VELK_BENCH_SERVER_PORT:-28091}
command -v wrk >/dev/null || apt-get install -y wrk >/dev/null

TMP=$(mktemp -d /tmp/velk_core_wrk.XXXXXX)
SERVER_PID=
stop_server() {
  if [ -n "$SERVER_PID" ]; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
    SERVER_PID=
  fi
}
trap 'stop_server; rm -rf "$TMP"' EXIT

# Started in the background, it replaces its shell, so that $! is the server's own process.
serve() { if [ -n "$SERVER_CPUS" ]; then exec taskset -c "$SERVER_CPUS" "$@"; else exec "$@"; fi; }
start_server() {
  serve "$1/bench/http/http_core_bench" serve "$PORT" >"$TMP/server.log" 2>&1 &
  SERVER_PID=$!
  for _ in $(seq 100); do grep -q ready "$TMP/server.log" 2>/dev/null && return; sleep 0.1; done
  echo "server of $1 did not start: $(cat "$TMP/server.log")" >&2
  exit 1
}
# run <scenario> <connections>
run() {
  local extra=() wrk=(wrk)
  [ "$1" = close ] && extra=(-H "Connection: close")
  [ -n "$WRK_CPUS" ] && wrk=(taskset -c "$WRK_CPUS" wrk)
  "${wrk[@]}" -t"$WRK_THREADS" -c"$2" -d"${SECONDS_PER_RUN}s" --latency "${extra[@]}" \
    -s "$ROOT/bench/http/envelope_route.lua" "http://127.0.0.1:$PORT" | grep '^RESULT' | sed 's/^RESULT //'
}

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); server loops ${VELK_BENCH_IO_THREADS:-4}" \
  "on cpus ${SERVER_CPUS:-any}, wrk -t$WRK_THREADS on cpus ${WRK_CPUS:-any}, ${SECONDS_PER_RUN}s a run"
for round in $(seq "$ROUNDS"); do
  for scenario in $SCENARIOS; do
    [ "$scenario" = close ] && label="connection per request" || label="keep-alive"
    for c in $COUNTS; do
      for build in "$@"; do
        start_server "$build"
        echo "round $round, $label, $c connections, $build: $(run "$scenario" "$c")"
        stop_server
      done
    done
  done
done
