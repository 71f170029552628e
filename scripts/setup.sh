#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and runs with.
# Idempotent: prints nothing and touches nothing when every package is present.
# A package install already running (another set-up, unattended-upgrades) holds dpkg's and apt's
# locks: the set-up says so and waits for it to end, up to VELK_APT_LOCK_WAIT seconds (300), then
# installs what that install did not; so too for one that begins while the set-up updates apt's
# lists. VELK_APT_LOCKS names other lock files to watch (tests).
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git lld
  clang libclang-rt-14-dev
  libboost1.81-all-dev libboost-json1.81-dev libboost-url1.81-dev
  libgrpc++-dev libgrpc-dev protobuf-compiler protobuf-compiler-grpc libprotobuf-dev
  libmariadb-dev libhiredis-dev libyaml-cpp-dev libtomlplusplus-dev libspdlog-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev libjemalloc-dev
  mariadb-server mariadb-client redis-server redis-sentinel redis-tools
  wrk openssl nginx-light
)
LOCK_WAIT=${VELK_APT_LOCK_WAIT:-300}
read -r -a LOCKS <<<"${VELK_APT_LOCKS:-/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock}"

find_missing() {
  missing=()
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
}

# The process holding a lock on one of LOCKS, as "<pid> <lock file>"; nothing when none is held.
# Read from /proc/locks, which lists apt's and dpkg's locks (fcntl) and flock's alike, by device and
# inode; a lock whose owner is not known (an open file description's) shows pid -1.
lock_holder() {
  local f dev ino
  declare -A file_of=()
  for f in "${LOCKS[@]}"; do
    [ -e "$f" ] || continue
    read -r dev ino < <(stat -L -c '%d %i' "$f")
    file_of[$(printf '%02x:%02x:%d' $(((dev >> 8) & 0xfff)) $(((dev & 0xff) | ((dev >> 12) & 0xfff00))) "$ino")]=$f
  done
  [ ${#file_of[@]} -gt 0 ] || return 0
  # "1: POSIX  ADVISORY  WRITE 3254 fe:00:408225 0 EOF"; a waiter's line has "->" after the number.
  awk '$2 != "->" { print $5, $6 }' /proc/locks 2>/dev/null | while read -r pid id; do
    if [ -n "${file_of[$id]:-}" ]; then
      echo "$pid ${file_of[$id]}"
      break
    fi
  done
}

# Waits while another install holds a lock, saying so at once and then every 30 s, for what is
# left of LOCK_WAIT; WAITED holds the seconds it waited, SPENT those of every wait so far.
SPENT=0
wait_for_package_locks() {
  local holder pid file name limit=$((LOCK_WAIT - SPENT))
  WAITED=0
  while holder=$(lock_holder) && [ -n "$holder" ]; do
    read -r pid file <<<"$holder"
    if [ "$WAITED" -ge "$limit" ]; then
      echo "the package install still holds $file after $WAITED s; installing anyway" >&2
      return 0
    fi
    if [ "$WAITED" -eq 0 ]; then
      name=$(cat "/proc/$pid/comm" 2>/dev/null || echo "process not known")
      echo "a package install is running (process $pid, $name, holds $file): waiting up to $limit s for it to end" >&2
    elif [ $((WAITED % 30)) -eq 0 ]; then
      echo "still waiting for the package install (process $pid) after $WAITED s" >&2
    fi
    sleep 1
    WAITED=$((WAITED + 1))
    SPENT=$((SPENT + 1))
  done
  [ "$WAITED" -eq 0 ] || echo "the package install ended after $WAITED s" >&2
}

# apt-get update does not wait for a lock another install holds: an install that began after the
# wait above makes it fail, naming the lock's file (in every language). Then the set-up waits for
# that install too, within what is left of LOCK_WAIT, and updates again, three times at most; any
# other failure, or one once LOCK_WAIT is spent, ends it as before, with apt-get's status.
# WAITED_IN_UPDATE holds the seconds it waited.
update_lists() {
  local err rc tries=0 f held
  WAITED_IN_UPDATE=0
  while :; do
    rc=0
    err=$("${APT[@]}" update -qq 2>&1 >/dev/null) || rc=$?
    [ "$rc" -eq 0 ] && break
    held=""
    for f in "${LOCKS[@]}"; do
      [[ $err == *"$f"* ]] && held=$f
    done
    if [ -z "$held" ] || [ "$tries" -ge 3 ] || [ "$SPENT" -ge "$LOCK_WAIT" ]; then
      printf '%s\n' "$err" >&2
      return "$rc"
    fi
    tries=$((tries + 1))
    echo "apt-get update found $held taken by a package install that began meanwhile" >&2
    wait_for_package_locks
    WAITED_IN_UPDATE=$((WAITED_IN_UPDATE + WAITED))
  done
  # Warnings of an update that worked are still shown.
  [ -z "$err" ] || printf '%s\n' "$err" >&2
}

find_missing
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
wait_for_package_locks
if [ "$WAITED" -gt 0 ]; then
  # What the other install brought in is not installed again.
  find_missing
  [ ${#missing[@]} -eq 0 ] && exit 0
fi
echo "installing: ${missing[*]}"
# apt-get install waits for the dpkg lock itself should another install take it meanwhile.
APT=($SUDO apt-get -o DPkg::Lock::Timeout="$LOCK_WAIT")
update_lists
if [ "$WAITED_IN_UPDATE" -gt 0 ]; then
  find_missing
  [ ${#missing[@]} -eq 0 ] && exit 0
fi
"${APT[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# Debian starts the packaged services on install; the project runs private instances instead.
for svc in mariadb redis-server redis-sentinel; do
  $SUDO systemctl disable --now "$svc" >/dev/null 2>&1 || $SUDO service "$svc" stop >/dev/null 2>&1 || true
done
