#!/usr/bin/env bash
# Checks that scripts/setup.sh waits for a package install that is already running instead of
# failing on its lock. Nothing of the system's own package state is used or touched: the lock is a
# private file held with flock, and apt-get, dpkg-query, sudo, systemctl and service are stand-ins
# on PATH. The stand-in apt-get fails as apt-get does on a lock another process holds (apt-get
# update does not wait for it), and installs (marks every package installed) otherwise.
#   bash scripts/setup-lock-test.sh [setup script]     (default: this checkout's scripts/setup.sh)
# Prints one line per case and exits 1 when a case fails.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SETUP=$(realpath "${1:-$ROOT/scripts/setup.sh}")
T=$(mktemp -d /tmp/velk-setup-lock.XXXXXX)
HOLDER=
# Ends the wait of the lock's holder, which then lets the lock go.
let_go() {
  [ -n "$HOLDER" ] || return 0
  kill "$(cat "$T/held-by" 2>/dev/null)" 2>/dev/null || true
  wait "$HOLDER" 2>/dev/null || true
  HOLDER=
}
cleanup() {
  let_go
  rm -rf "$T"
}
trap cleanup EXIT

LOCK=$T/lock-frontend
mkdir -p "$T/bin"
touch "$LOCK"
cat >"$T/bin/apt-get" <<EOF
#!/usr/bin/env bash
# With \$T/race there, another install begins just before this update: it holds the lock 3 s.
if [ -e "$T/race" ] && [[ " \$* " == *" update "* ]]; then
  rm -f "$T/race"
  flock -o "$LOCK" sleep 3 >/dev/null 2>&1 &
  echo \$! >"$T/racer"
  while flock -n "$LOCK" true; do sleep 0.05; done
fi
if ! flock -n "$LOCK" true; then
  echo "E: Could not get lock $LOCK. It is held by another process" >&2
  exit 100
fi
echo "apt-get \$*" >>"$T/apt.log"
case " \$* " in *" install "*) touch "$T/installed" ;; esac
EOF
cat >"$T/bin/dpkg-query" <<EOF
#!/usr/bin/env bash
[ -e "$T/installed" ] && printf 'install ok installed'
exit 0
EOF
printf '#!/usr/bin/env bash\nexec "$@"\n' >"$T/bin/sudo"
printf '#!/usr/bin/env bash\nexit 0\n' >"$T/bin/systemctl"
printf '#!/usr/bin/env bash\nexit 0\n' >"$T/bin/service"
chmod +x "$T/bin/"*

FAILED=0
# hold <seconds> [command run before the lock is let go]: holds the lock in the background.
hold() {
  rm -f "$T/held-by"
  flock -o "$LOCK" bash -c "sleep $1 & echo \$! >$T/held-by; wait; ${2:-true}" &
  HOLDER=$!
  # Until the lock is taken.
  for _ in $(seq 100); do flock -n "$LOCK" true || return 0; sleep 0.05; done
  echo "could not hold the lock" >&2
  exit 1
}
# run_setup <seconds to wait at most>: runs the set-up on the stand-ins; its status in STATUS.
run_setup() {
  rm -f "$T/apt.log"
  STATUS=0
  PATH="$T/bin:$PATH" VELK_APT_LOCKS="$LOCK" VELK_APT_LOCK_WAIT=$1 bash "$SETUP" >"$T/out" 2>&1 || STATUS=$?
  let_go
}
# Waits for the install a stand-in apt-get began, so that no case sees its lock.
wait_racer() {
  [ -e "$T/racer" ] || return 0
  while kill -0 "$(cat "$T/racer")" 2>/dev/null; do sleep 0.1; done
  rm -f "$T/racer"
}
check() {  # check <case> <condition...>
  local name=$1
  shift
  if "$@"; then
    echo "ok:   $name"
  else
    echo "FAIL: $name; the set-up's status $STATUS, its output:"
    sed 's/^/  | /' "$T/out"
    FAILED=1
  fi
}
said() { grep -q "$1" "$T/out"; }
installed() { grep -q " install " "$T/apt.log" 2>/dev/null; }

rm -f "$T/installed"
hold 3
run_setup 120
check "an install holding the lock: waited, said so, then installed" \
  eval '[ "$STATUS" -eq 0 ] && said "waiting up to 120 s" && said "ended after" && installed'

rm -f "$T/installed"
hold 3 "touch $T/installed"
run_setup 120
check "an install that brings in every package: waited, installs nothing" \
  eval '[ "$STATUS" -eq 0 ] && said "waiting up to 120 s" && ! installed && [ ! -e "$T/apt.log" ]'

rm -f "$T/installed"
run_setup 120
check "no lock held: installs at once, says nothing of waiting" \
  eval '[ "$STATUS" -eq 0 ] && ! said waiting && installed'

rm -f "$T/installed"
touch "$T/race"
run_setup 120
wait_racer
check "an install that begins as the lists are updated: waited for it, updated again, installed" \
  eval '[ "$STATUS" -eq 0 ] && said "began meanwhile" && said "ended after" && [ "$(grep -c " update" "$T/apt.log")" -eq 1 ] && installed'

rm -f "$T/installed"
hold 20
run_setup 2
check "a lock held past the wait: gives up after it, failing as apt-get does" \
  eval '[ "$STATUS" -ne 0 ] && said "after 2 s" && said "Could not get lock"'

exit $FAILED
