#!/usr/bin/env bash
# Registration of a whole station: the time from corvexd's start to a BootNotification the
# central system accepts, beside the waits prescribed on that path, and corvexd's resident
# memory once registered beside a minimal Qt program holding one WebSocket to the same central
# system. Bounds: at most 1 s beyond the waits, at most 3 times the memory.
# Runs in a sandbox root and an IPC namespace of its own; needs build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/station-env.sh
root=$(mktemp -d /tmp/qv-bench-XXXXXX)
trap 'rm -rf "$root"' EXIT
make_station_root "$root" "$PWD/build/release/bin"
export QV_ROOT=$root QV_SCRIPTS=$PWD/scripts E2E=$PWD/tests/e2e BIN=$PWD/build/release/bin
export PORT=$(free_port)

# Not exec'd: the root is removed once the namespace's shell is done.
unshare --ipc bash -c '
  set -euo pipefail
  source "$QV_SCRIPTS/station-env.sh"
  enter_station_namespace
  events=$QV_ROOT/tmp/central-system.events
  node "$E2E/central-system.js" --port "$PORT" > "$events" &
  pids+=($!)
  for _ in $(seq 100); do
    grep -q listening "$events" 2>/dev/null && break
    sleep 0.1
  done
  start_board
  "$BIN/propset" "CentralSystemURL=ws://127.0.0.1:$PORT/ocpp" ChargePointId=BENCH-1
  "$BIN/nwstatus_sim" ready=1 connectivity=2 active_device=1 wanip=127.0.0.1

  start=$(date +%s%N)
  "$QV_ROOT/usr/bin/corvexd"
  accepted=""
  deadline=$((start + 30000000000))
  while (( $(date +%s%N) < deadline )); do
    [[ -n $daemon ]] || daemon=$(cat "$QV_ROOT/var/run/corvexd.pid" 2>/dev/null || true)
    if grep -q "\"action\":\"BootNotification\"" "$events"; then
      accepted=$(date +%s%N)
      break
    fi
    sleep 0.01
  done
  [[ -n $daemon ]] || daemon=$(cat "$QV_ROOT/var/run/corvexd.pid")
  [[ -n $accepted ]] || { echo "no BootNotification within 30 s"; exit 1; }
  elapsed=$(( (accepted - start) / 1000000 ))
  # The boot timer'"'"'s first attempt after the link is up (5000 ms) and the client thread'"'"'s
  # pass over its queue (at most 1000 ms).
  prescribed=6000
  echo "start to BootNotification (answered Accepted on arrival): ${elapsed} ms;" \
       "prescribed waits ${prescribed} ms;" \
       "bound $((prescribed + 1000)) ms: $([[ $elapsed -le $((prescribed + 1000)) ]] && echo within || echo OVER)"

  sleep 2
  rss=$(awk "/^VmRSS/ {print \$2}" /proc/$daemon/status)
  minimal=$("$BIN/minimal_ws" "ws://127.0.0.1:$PORT/MINIMAL-1")
  echo "resident memory once registered: corvexd ${rss} kB; minimal Qt WebSocket program" \
       "${minimal} kB; ratio $(awk -v a=$rss -v b=$minimal "BEGIN {printf \"%.2f\", a / b}")" \
       "(bound 3): $([[ $rss -le $((3 * minimal)) ]] && echo within || echo OVER)"
'
