#!/usr/bin/env bash
# Creates while the authorization backend stalls, and batches it answers late (see
# create_stall_probe.cpp), and the creates' claims (claim_probe.cpp), against two velkserver
# processes of each build given, the builds taking turns, over a MariaDB of its own started here with max_connections 151 on a private port
# and data directory, and the Redis of scripts/services.sh.
#   bench/apiinterface/run_create_stall.sh <probe build dir> <velkserver> [<velkserver> ...]
# The probe's build dir must be configured with -DVELK_BUILD_BENCH=ON; each velkserver is a
# server binary of the build to measure (a Release build measures best). VELK_STALL_RUNS picks the
# runs (default "stall batch-2900 batch-4000"; also "stall-drop": a backend whose given-up calls
# make nothing; "retry", "retry-late" (X answered at 25 s), "grants", "deletes", "trickle" and
# "cost" ("cost-<n>": n creates of each kind): the modes of those names with the arguments below; "lapse", "readback", "wait" and
# "doubt" (30 creates on a server of MaxConns 30), "late-<answered|lost>-<again|term|kill>" (200
# creates answered past the limit; VELK_LATE_ITEMS creates, and VELK_LATE_AFTER seconds to the SIGTERM or
# kill -9, if given), "renew" (a batch of 8,900, or VELK_RENEW_ITEMS, on a link of 10 ms; "renew-<ms>" on a
# link of that many ms), "start-<lock|slow|none>-<ms>" (a batch of 1,000, or VELK_START_ITEMS, on a link of 10 ms, or
# VELK_START_LINK_MS, its first row locked or its link 100 ms slower for that many ms; the limit as renew's), "pool" (50 creates on a server with a pool of 3, its link at 200 ms; "pool-<n>":
# a pool of n), "limit"/"limit-server" (a database user, or the server, refusing sessions beyond a
# pool of 3; "limit-server-idle": the server refusing while the pool holds the one it opened first),
# "hold" (batches' writes holding a pool of 3 while single creates wait to write), "cost-link-<ms>" (200 creates of each
# kind one after another, A's link that many ms slower: statements and settings per create), "beside" (six workers of
# single creates beside one of batches of 400 in a pool of 2 for 30 s; VELK_BESIDE_LIMIT_MS, else 30 s; the pool
# mode's limit is VELK_POOL_LIMIT_MS, else 120 s), "burst" (300 creates at once on a server with a pool of 50, its link direct): the
# claim probe's; "stop-<apps|batch|stall|claims|idle>" (work under way at a SIGTERM; VELK_STOP_ITEMS
# creates or items): the claim probe's too; "grace-<answered|slow|late|many|doubt>" (VELK_GRACE_ITEMS, and
# the knobs its kind names at Grace in claim_probe.cpp): the claim probe's too; "write-grants-<deadlock|timeout>", "write-batch" and "write-commit" (120 creates):
# the write probe's).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$1
shift
PORT=${VELK_BENCH_MYSQL_PORT:-28307}
RUNS=${VELK_STALL_RUNS:-stall batch-2900 batch-4000}

cmake --build "$BUILD" --target create_stall_probe claim_probe write_probe >/dev/null
bash "$ROOT/scripts/services.sh" start >/dev/null
eval "$(bash "$ROOT/scripts/services.sh" env)"
source "$ROOT/bench/apiinterface/private_mariadb.sh"
for run in $RUNS; do
  for server in "$@"; do
    echo "== $run, $(date -u +%H:%M:%S) UTC, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    probe=create_stall_probe
    case $run in
      lapse | readback | wait) probe=claim_probe args=("$run") ;;
      doubt) probe=claim_probe args=(doubt 30) ;;
      stop-*) probe=claim_probe args=("$run" "${VELK_STOP_ITEMS:-0}") ;;
      grace-*) probe=claim_probe args=("$run" "${VELK_GRACE_ITEMS:-0}") ;;
      late-*-*) IFS=- read -r _ how then <<<"$run" && probe=claim_probe args=(late "${VELK_LATE_ITEMS:-200}" "$how" "$then" "${VELK_LATE_AFTER:-2}") ;;
      renew) probe=claim_probe args=(renew "${VELK_RENEW_ITEMS:-8900}" 10) ;;
      renew-*) probe=claim_probe args=(renew "${VELK_RENEW_ITEMS:-8900}" "${run#renew-}") ;;
      start-*-*) IFS=- read -r _ how hold <<<"$run" && probe=claim_probe args=(start "${VELK_START_ITEMS:-1000}" "${VELK_START_LINK_MS:-10}" "$how" "$hold") ;;
      pool) probe=claim_probe args=(pool 50 200) ;;
      pool-*) probe=claim_probe args=(pool 50 200 "${run#pool-}") ;;
      limit | limit-server | limit-server-idle) probe=claim_probe args=("$run" 3) ;;
      hold) probe=claim_probe args=(hold) ;;
      burst) probe=claim_probe args=(pool 300 0 50) ;;
      write-grants-*) probe=write_probe args=(grants "${run#write-grants-}") ;;
      write-batch) probe=write_probe args=(batch) ;;
      write-commit) probe=write_probe args=(commit 120) ;;
      stall) args=(stall 300 60 36 make) ;;
      stall-drop) args=(stall 300 60 36 drop) ;;
      batch-*) args=(batch "${run#batch-}" 20) ;;
      retry) args=(retry 5000 40000) ;;
      retry-late) args=(retry 25000 40000) ;;
      grants) args=(grants 200 60 40) ;;
      deletes) args=(deletes 200 5000 60 40) ;;
      trickle) args=(trickle 20 30) ;;
      cost-link-*) probe=claim_probe args=(cost 200 "${run#cost-link-}") ;;
      beside) probe=claim_probe args=(beside 6 400) ;;
      cost) args=(cost 200) ;;
      cost-*) args=(cost "${run#cost-}") ;;
      *) echo "unknown run $run" >&2; exit 2 ;;
    esac
    # The probe's own start-up lines aside.
    "$BUILD/bench/apiinterface/$probe" "$server" "${args[@]}" 2>"$DIR/probe.log" | grep -v '^{"time"' ||
      { tail -20 "$DIR/probe.log"; exit 1; }
  done
done
