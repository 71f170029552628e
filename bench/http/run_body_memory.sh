#!/usr/bin/env bash
# Large request bodies against velkserver builds taking turns in one sitting (see
# body_memory_probe.cpp), over the MariaDB and Redis of scripts/services.sh:
#   - VELK_BATCH_COUNTS (32) 10,000-group batches at once, backend answering in 1 s, request limit
#     30 s: what they were answered, how long, peak resident memory over a quiet baseline;
#   - 10,000-group batches one after another for VELK_STREAM_SECONDS (15) while one client keeps a
#     1 MiB list of empty texts in flight (its backend slow, request limit 3 s);
#   - VELK_BODY_COUNTS ("32 64") 1 MiB lists of empty texts at once, backend answering after
#     VELK_BODY_BACKEND_MS (5000), request limit 15 s: peak resident memory;
#   - for VELK_SLOW_SECONDS (30) seconds, VELK_SLOW_LOAD ("256 3 20 5"): that many slow senders at
#     once (each declares about 1 MiB, sends a little over half, then trickles), that many new ones a
#     second, beside that many envelope-route POSTs and GETs with a query to bind a second: what
#     those were answered, median and p99, the server's threads, connections, resident memory at
#     the peak; once with bodies of a Content-Length, once chunked;
#   - for VELK_SMALL_SECONDS (20) seconds, VELK_SMALL_LOAD ("1345 3 20 5 200000 199000 10"): the same
#     with small bodies: bytes declared, sent at once, then a second;
#   - VELK_LARGE_LOAD ("8 0.2"): the slow senders of VELK_SLOW_LOAD again, beside that many 1 MiB
#     role creates and 10,000-group batches a second, once with senders that connect again as soon
#     as the server ends them;
#   - VELK_PRESSURE (runs separated by ";", see the probe's pressure mode): the budget under pressure
#     on a budget of 8 MiB;
#   - VELK_DEAF_LOAD ("1000 20 5 20": clients, POSTs a second, GETs a second, seconds): clients
#     refused 413 (declaring 2 MiB) that never read, send 1 KiB a second on and connect again once
#     ended, beside envelope-route POSTs and GETs with a query; once for each server descriptor
#     limit of VELK_DEAF_NOFILE ("1024: 1024:1024", prlimit's soft:hard);
#   - VELK_PAUSES ("0 256"): honest uploads with pauses on an idle server (0), or beside that many
#     slow senders;
#   - VELK_WAITING_BATCH (3) rounds of a 10,000-group batch that waits for room while lists in
#     flight give theirs back, 40 uploads of 1 MiB 0.5 s after it: VELK_WAITING_LOAD ("6:texts
#     4:numbers 40:numbers 1500": holders, lists freed, uploads, when the freed ones' backend
#     answers; see the probe's waiting mode);
#   - the envelope route under wrk for VELK_ENVELOPE_SECONDS (10) with VELK_ENVELOPE_CONNECTIONS
#     (64), keep-alive and with a connection per request;
#   - with VELK_BODY_SHAPES (e.g. "texts numbers batch nested objects deep bare-numbers"), 16 bodies
#     of each shape at once, backend 3 s: peak memory each, to weigh what a shape is counted at.
#   bench/http/run_body_memory.sh <probe build dir> <velkserver> [<velkserver> ...]
# The probe's build dir must be configured with -DVELK_BUILD_BENCH=ON; each velkserver is a server
# binary of the build to measure. On a shared machine run it whole on cores of its own, e.g.
#   flock -o /work/bench.lock taskset -c 6,7 bench/http/run_body_memory.sh ...
# (-o: the MariaDB and Redis it may start outlive it and must not keep the lock).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$1
shift
BATCH_COUNTS=${VELK_BATCH_COUNTS-32}
STREAM_SECONDS=${VELK_STREAM_SECONDS:-15}
COUNTS=${VELK_BODY_COUNTS-32 64}
BACKEND_MS=${VELK_BODY_BACKEND_MS:-5000}
SHAPES=${VELK_BODY_SHAPES:-}
SLOW_SECONDS=${VELK_SLOW_SECONDS:-30}
SLOW_LOAD=${VELK_SLOW_LOAD:-256 3 20 5}
SMALL_SECONDS=${VELK_SMALL_SECONDS:-20}
SMALL_LOAD=${VELK_SMALL_LOAD:-1345 3 20 5 200000 199000 10}
PAUSES=${VELK_PAUSES-0 256}
WAITING_ROUNDS=${VELK_WAITING_BATCH:-3}
LARGE_LOAD=${VELK_LARGE_LOAD-8 0.2}
PRESSURE=${VELK_PRESSURE-silent 26 3000;turn 2 2000 3000;turn 4 2000 3000;turn 2 6000 30000;few 10 200 30000;silent 1 30000;readlimit;refused 10 3000;most chunked 3000;most declared 3000;most chunked 30000;ones 60 3000}
DEAF_LOAD=${VELK_DEAF_LOAD-1000 20 5 20}
DEAF_NOFILE=${VELK_DEAF_NOFILE-1024: 1024:1024}
WAITING_LOAD=${VELK_WAITING_LOAD:-6:texts 4:numbers 40:numbers 1500}
ENVELOPE_SECONDS=${VELK_ENVELOPE_SECONDS:-10}
ENVELOPE_CONNECTIONS=${VELK_ENVELOPE_CONNECTIONS:-64}
PROBE=$BUILD/bench/http/body_memory_probe
# Thousands of slow senders: the probe and the servers it starts need a descriptor for each.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

cmake --build "$BUILD" --target body_memory_probe >/dev/null
[ "$ENVELOPE_SECONDS" = 0 ] || command -v wrk >/dev/null || apt-get install -y wrk >/dev/null
# Others' tests share them: they run on every core, not on the ones this run was given.
taskset -c "0-$(($(nproc --all) - 1))" bash "$ROOT/scripts/services.sh" start >/dev/null
eval "$(bash "$ROOT/scripts/services.sh" env)"
# each <what> <probe arguments after the server>: one run per server, taking turns.
each() {
  local what=$1
  shift
  echo "== $what"
  for server in "${SERVERS[@]}"; do
    echo "-- $server, $(date -u +%H:%M:%S) UTC, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    "$PROBE" "$server" "$@"
  done
}
SERVERS=("$@")
# shellcheck disable=SC2086
[ -z "$BATCH_COUNTS" ] || each "batches at once" flood batch 1000 30000 $BATCH_COUNTS
[ "$STREAM_SECONDS" = 0 ] || each "batches beside a list in flight" stream "$STREAM_SECONDS" 1000 3000
# shellcheck disable=SC2086
[ -z "$COUNTS" ] || each "lists of empty texts at once" flood texts "$BACKEND_MS" 15000 $COUNTS
# shellcheck disable=SC2086
[ "$SLOW_SECONDS" = 0 ] || each "slow senders beside small requests" slow "$SLOW_SECONDS" $SLOW_LOAD
# shellcheck disable=SC2086
[ "$SLOW_SECONDS" = 0 ] || VELK_SLOW_CHUNKED=1 each "chunked slow senders beside small requests" slow "$SLOW_SECONDS" $SLOW_LOAD
# shellcheck disable=SC2086
[ "$SMALL_SECONDS" = 0 ] || each "slow senders of small bodies beside small requests" slow "$SMALL_SECONDS" $SMALL_LOAD
if [ -n "$LARGE_LOAD" ] && [ "$SLOW_SECONDS" != 0 ]; then
  # shellcheck disable=SC2086
  VELK_SLOW_LARGE=$LARGE_LOAD each "large requests beside slow senders" slow "$SLOW_SECONDS" $SLOW_LOAD
  # shellcheck disable=SC2086
  VELK_SLOW_LARGE=$LARGE_LOAD VELK_SLOW_RECONNECT=1 each "large requests beside slow senders that connect again" \
    slow "$SLOW_SECONDS" $SLOW_LOAD
fi
IFS=';' read -ra PRESSURE_RUNS <<<"$PRESSURE"
for run in "${PRESSURE_RUNS[@]}"; do
  # shellcheck disable=SC2086
  each "under pressure: $run" pressure $run
done
if [ -n "$DEAF_LOAD" ]; then
  read -r deaf_clients deaf_posts deaf_gets deaf_seconds <<<"$DEAF_LOAD"
  wrappers=$(mktemp -d)
  ALL_SERVERS=("${SERVERS[@]}")
  for limit in $DEAF_NOFILE; do
    # Each server started under that descriptor limit, by a wrapper that becomes the server.
    SERVERS=()
    for i in "${!ALL_SERVERS[@]}"; do
      wrapper="$wrappers/$i-${limit/:/-}-$(basename "${ALL_SERVERS[$i]}")"
      printf '#!/bin/sh\nexec prlimit --nofile=%s %s "$@"\n' "$limit" "$(realpath "${ALL_SERVERS[$i]}")" >"$wrapper"
      chmod +x "$wrapper"
      SERVERS+=("$wrapper")
    done
    VELK_SLOW_DEAF=1 VELK_SLOW_RECONNECT=1 each "refused clients still sending beside small requests (server nofile $limit)" \
      slow "$deaf_seconds" "$deaf_clients" 0 "$deaf_posts" "$deaf_gets" 2097152 1024 1024
  done
  SERVERS=("${ALL_SERVERS[@]}")
  rm -rf "$wrappers"
fi
for attackers in $PAUSES; do
  each "honest uploads with pauses ($attackers slow senders)" pauses "$attackers"
done
# shellcheck disable=SC2086
[ "$WAITING_ROUNDS" = 0 ] || each "a batch waiting for room, uploads after it" waiting $WAITING_LOAD "$WAITING_ROUNDS"
[ "$ENVELOPE_SECONDS" = 0 ] || each "envelope route under wrk" envelope "$ENVELOPE_SECONDS" "$ENVELOPE_CONNECTIONS"
for shape in $SHAPES; do
  each "16 at once: $shape" flood "$shape" 3000 15000 16
done
