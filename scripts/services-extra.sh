# Extra Redis topologies for the connector tests, sourced by scripts/services.sh (which provides
# DIR, wait_for, start_redis_at and stop_pidfile):
#   - a master-replica pair watched by one sentinel (master name "velk-master"), the data nodes
#     requiring the ACL user "velk", the sentinel its own password;
#   - a cluster of three masters without replicas.
# Servers already answering are reused; a pair that went through a fail-over keeps its roles.
# Local test credentials only.

VELK_PAIR_PORTS=(${VELK_REDIS_PAIR_PORTS:-26380 26381})
VELK_SENTINEL_PORT=${VELK_REDIS_SENTINEL_PORT:-26382}
VELK_CLUSTER_PORTS=(${VELK_REDIS_CLUSTER_PORTS:-26390 26391 26392})
VELK_SENTINEL_MASTER=velk-master
VELK_PAIR_USER=velk
VELK_PAIR_PASSWORD=velk-pair-pass
VELK_SENTINEL_PASSWORD=velk-sentinel-pass

pair_cli() {  # pair_cli <port> <command...>
  local port=$1; shift
  redis-cli -h 127.0.0.1 -p "$port" --user "$VELK_PAIR_USER" --pass "$VELK_PAIR_PASSWORD" --no-auth-warning "$@" 2>/dev/null
}
pair_alive() { pair_cli "$1" ping | grep -q PONG; }
sentinel_alive() {
  redis-cli -h 127.0.0.1 -p "$VELK_SENTINEL_PORT" --pass "$VELK_SENTINEL_PASSWORD" --no-auth-warning ping 2>/dev/null | grep -q PONG
}

# The port of the running pair node that is master (empty when none runs).
pair_master() {
  local p
  for p in "${VELK_PAIR_PORTS[@]}"; do
    if pair_alive "$p" && [ "$(pair_cli "$p" role | head -1)" = master ]; then echo "$p"; return 0; fi
  done
}

start_pair_node() {  # start_pair_node <port> [extra args...]
  local port=$1; shift
  local d=$DIR/redis-pair-$port
  mkdir -p "$d"
  redis-server --port "$port" --bind 127.0.0.1 --dir "$d" --daemonize yes --pidfile "$d/redis.pid" \
    --logfile "$d/redis.log" --save "" --appendonly no \
    --requirepass "$VELK_PAIR_PASSWORD" --user "$VELK_PAIR_USER" on ">$VELK_PAIR_PASSWORD" '~*' '&*' '+@all' \
    --masteruser "$VELK_PAIR_USER" --masterauth "$VELK_PAIR_PASSWORD" "$@" >/dev/null \
    || { not_started "redis-pair-$port" "$d/redis.log" "redis-server failed"; return 1; }
  wait_for 20 pair_alive "$port" || { not_started "redis-pair-$port" "$d/redis.log" "no answer after 20 s"; return 1; }
  track "redis-pair-$port 127.0.0.1:$port" "$d/redis.pid"
}

start_pair() {
  local master p
  master=$(pair_master)
  [ -n "$master" ] || master=${VELK_PAIR_PORTS[0]}
  for p in "$master" "${VELK_PAIR_PORTS[@]}"; do
    pair_alive "$p" && continue
    if [ "$p" = "$master" ]; then
      start_pair_node "$p"
    else
      start_pair_node "$p" --replicaof 127.0.0.1 "$master"
    fi
  done
}

# A string as a Redis configuration file reads it back whatever it holds (blanks, quotes).
redis_quoted() {
  local s=${1//\\/\\\\}
  s=${s//\"/\\\"}
  printf '"%s"' "$s"
}

start_sentinel() {
  sentinel_alive && return 0
  local d=$DIR/redis-sentinel master
  master=$(pair_master)
  [ -n "$master" ] || { echo "redis-sentinel did not start: no master in the redis pair" >&2; return 1; }
  mkdir -p "$d"
  # The sentinel rewrites its file; a fresh one always describes the pair as it runs now.
  cat >"$d/sentinel.conf" <<CONF
port $VELK_SENTINEL_PORT
bind 127.0.0.1
dir $(redis_quoted "$d")
requirepass $VELK_SENTINEL_PASSWORD
sentinel monitor $VELK_SENTINEL_MASTER 127.0.0.1 $master 1
sentinel auth-user $VELK_SENTINEL_MASTER $VELK_PAIR_USER
sentinel auth-pass $VELK_SENTINEL_MASTER $VELK_PAIR_PASSWORD
sentinel down-after-milliseconds $VELK_SENTINEL_MASTER 3000
sentinel failover-timeout $VELK_SENTINEL_MASTER 6000
CONF
  redis-sentinel "$d/sentinel.conf" --daemonize yes --pidfile "$d/redis.pid" --logfile "$d/sentinel.log" >/dev/null \
    || { not_started redis-sentinel "$d/sentinel.log" "redis-sentinel failed"; return 1; }
  wait_for 20 sentinel_alive || { not_started redis-sentinel "$d/sentinel.log" "no answer after 20 s"; return 1; }
  track "redis-sentinel 127.0.0.1:$VELK_SENTINEL_PORT" "$d/redis.pid"
}

cluster_ok() {  # every node sees the cluster as ok
  local p
  for p in "${VELK_CLUSTER_PORTS[@]}"; do
    redis-cli -h 127.0.0.1 -p "$p" cluster info 2>/dev/null | grep -q 'cluster_state:ok' || return 1
  done
}

# A node's cluster bus listens 1000 above its port, below the kernel's ephemeral range: Redis's
# default (10000 above) falls inside it, where any outgoing connection of the machine may hold the
# port and the node then fails to start.
cluster_bus_port() { echo $(( $1 + 1000 )); }

start_cluster() {
  local p nodes=() alive=0
  for p in "${VELK_CLUSTER_PORTS[@]}"; do redis_alive "$p" && alive=1; done
  if [ "$alive" = 0 ]; then
    # Nodes that knew each other on other bus ports would look for them there: start them anew.
    for p in "${VELK_CLUSTER_PORTS[@]}"; do
      local conf=$DIR/redis-cluster-$p/nodes.conf
      if [ -f "$conf" ] && ! grep -q "@$(cluster_bus_port "$p")[ ,].*myself" "$conf"; then
        rm -f "$DIR"/redis-cluster-*/nodes.conf
        break
      fi
    done
  fi
  for p in "${VELK_CLUSTER_PORTS[@]}"; do
    start_redis_at "$p" "redis-cluster-$p" --cluster-enabled yes --cluster-config-file nodes.conf \
      --cluster-node-timeout 3000 --cluster-port "$(cluster_bus_port "$p")"
    nodes+=("127.0.0.1:$p")
  done
  cluster_ok && return 0
  # Nodes restarted from their nodes.conf find each other again; fresh ones are joined here.
  local known
  known=$(redis-cli -h 127.0.0.1 -p "${VELK_CLUSTER_PORTS[0]}" cluster info 2>/dev/null \
    | sed -n 's/^cluster_known_nodes:\([0-9]*\).*/\1/p')
  if [ "${known:-1}" = 1 ]; then
    redis-cli --cluster create "${nodes[@]}" --cluster-replicas 0 --cluster-yes >"$DIR/redis-cluster-create.log" 2>&1 \
      || { not_started "redis cluster" "$DIR/redis-cluster-create.log" "redis-cli --cluster create failed"; return 1; }
  fi
  if ! wait_for 30 cluster_ok; then
    for p in "${VELK_CLUSTER_PORTS[@]}"; do
      echo "redis-cluster-$p: $(redis-cli -h 127.0.0.1 -p "$p" cluster info 2>&1 | grep -m1 cluster_state || echo "no answer")" >&2
    done
    not_started "redis cluster" "$DIR/redis-cluster-${VELK_CLUSTER_PORTS[0]}/redis.log" "not in state ok after 30 s"
    return 1
  fi
}

start_extra() {
  start_pair
  start_sentinel
  start_cluster
}

stop_extra() {
  local p
  stop_pidfile "$DIR/redis-sentinel/redis.pid"
  for p in "${VELK_PAIR_PORTS[@]}"; do stop_pidfile "$DIR/redis-pair-$p/redis.pid"; done
  for p in "${VELK_CLUSTER_PORTS[@]}"; do stop_pidfile "$DIR/redis-cluster-$p/redis.pid"; done
}

# The extra servers' ports for the tests (tests/support/redis/redis_env.h).
env_extra() {
  local IFS=,
  echo "export VELK_TEST_REDIS_SENTINEL_PORT=$VELK_SENTINEL_PORT VELK_TEST_REDIS_PAIR_PORTS=${VELK_PAIR_PORTS[*]} VELK_TEST_REDIS_CLUSTER_PORTS=${VELK_CLUSTER_PORTS[*]}"
}

status_extra() {
  local p
  for p in "${VELK_PAIR_PORTS[@]}"; do
    pair_alive "$p" && echo "redis-pair-$p: up on 127.0.0.1:$p" || echo "redis-pair-$p: down"
  done
  sentinel_alive && echo "redis-sentinel: up on 127.0.0.1:$VELK_SENTINEL_PORT" || echo "redis-sentinel: down"
  for p in "${VELK_CLUSTER_PORTS[@]}"; do
    redis_alive "$p" && echo "redis-cluster-$p: up on 127.0.0.1:$p" || echo "redis-cluster-$p: down"
  done
}
