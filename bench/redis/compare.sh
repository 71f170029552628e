#!/usr/bin/env bash
# Cache Get/Set through our Redis layer against redis-benchmark's GET/SET on the same server, one
# client without pipelining on both sides, and the ratio (ours / redis-benchmark).
#   bench/redis/compare.sh            (builds build/bench optimized, uses the project's Redis)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${VELK_BENCH_BUILD_DIR:-$ROOT/build/bench}
REQUESTS=${VELK_BENCH_REQUESTS:-50000}

bash "$ROOT/scripts/services.sh" start >/dev/null
eval "$(bash "$ROOT/scripts/services.sh" env)"
export CCACHE_BASEDIR=$ROOT CCACHE_NOHASHDIR=1
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELK_BUILD_BENCH=ON -DVELK_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "${VELK_JOBS:-4}" --target redis_cache_bench >/dev/null

# redis-benchmark -q prints lines such as "SET: 41152.26 requests per second, p50=0.023 msec".
rb=$(redis-benchmark -h "$VELK_TEST_REDIS_HOST" -p "$VELK_TEST_REDIS_PORT" -t set,get -n "$REQUESTS" -c 1 -P 1 \
       -d 45 -q 2>/dev/null | tr '\r' '\n')
rb_rate() { echo "$rb" | awk -v op="$1:" '$1 == op { print $2 }' | tail -1; }

# Google Benchmark console lines end with "items_per_second=41.1k/s".
ours=$("$BUILD/bench/redis/redis_cache_bench" --benchmark_min_time=1 --benchmark_counters_tabular=false 2>/dev/null)
our_rate() {
  echo "$ours" | awk -v name="$1" '$1 ~ "^"name"/" || $1 == name {
    for (i = 1; i <= NF; i++) if ($i ~ /^items_per_second=/) { v = $i; sub(/items_per_second=/, "", v); sub(/\/s$/, "", v)
      m = 1; if (v ~ /k$/) m = 1e3; if (v ~ /M$/) m = 1e6; sub(/[kM]$/, "", v); print v * m } }'
}

echo "$ours"
echo
printf '%-6s %14s %14s %14s %8s\n' op redis-benchmark client cache cache/rb
for op in SET GET; do
  name=$([ "$op" = SET ] && echo Set || echo Get)
  r=$(rb_rate "$op"); c=$(our_rate "BM_Client$name"); k=$(our_rate "BM_Cache$name")
  awk -v op="$op" -v r="$r" -v c="$c" -v k="$k" \
    'BEGIN { printf "%-6s %12.0f/s %12.0f/s %12.0f/s %8.2f\n", op, r, c, k, (r > 0 ? k / r : 0) }'
done
