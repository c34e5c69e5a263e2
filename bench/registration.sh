#!/usr/bin/env bash
# Registration of a whole station: the time from corvexd's start to an accepted
# BootNotification beside the waits prescribed on that path, and corvexd's resident memory
# once registered beside a minimal Qt program holding one WebSocket to the same central
# system. Bounds: at most 1 s beyond the waits, at most 3 times the memory.
# Runs in a sandbox root and an IPC namespace of its own; needs build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$PWD/build/release/bin
e2e=$PWD/tests/e2e
root=$(mktemp -d /tmp/qv-bench-XXXXXX)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{var/run,var/lock,dev/shm,tmp,etc,mnt/config/qv/etc,sys,proc,usr/sbin,usr/bin}
printf '[unit]\ncard_reader = simulated\n' > "$root/mnt/config/qv/etc/unit.conf"
ln -s "$bin/boardlinkd" "$root/usr/sbin/boardlinkd"
ln -s "$bin/segview" "$root/usr/bin/segview"
ln -s "$bin/corvexd" "$root/usr/bin/corvexd"
port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
export QV_ROOT=$root E2E=$e2e BIN=$bin PORT=$port

exec unshare --ipc bash -c '
  set -euo pipefail
  echo 1024 > /proc/sys/fs/mqueue/msg_max
  echo 65536 > /proc/sys/fs/mqueue/msgsize_max
  pids=()
  daemon=""
  cleanup() {
    [[ -n $daemon ]] && kill "$daemon" 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
  }
  trap cleanup EXIT
  events=$QV_ROOT/tmp/central-system.events
  node "$E2E/central-system.js" --port "$PORT" > "$events" &
  pids+=($!)
  "$QV_ROOT/usr/sbin/boardlinkd" --beBBox > "$QV_ROOT/tmp/boardlinkd.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    grep -q listening "$events" 2>/dev/null && [[ $(ipcs -m | grep -c "^0x") -ge 3 ]] &&
      "$QV_ROOT/usr/bin/segview" SHOW CBInst | grep -q " Simu " && break
    sleep 0.1
  done
  "$BIN/propset" "CentralSystemURL=ws://127.0.0.1:$PORT/ocpp" ChargePointId=BENCH-1
  "$BIN/nwstatus_sim" ready=1 connectivity=2 active_device=1 wanip=127.0.0.1

  start=$(date +%s%N)
  "$QV_ROOT/usr/bin/corvexd"
  accepted=""
  deadline=$((start + 30000000000))
  while (( $(date +%s%N) < deadline )); do
    if grep -q "\"action\":\"BootNotification\"" "$events"; then
      accepted=$(date +%s%N)
      break
    fi
    sleep 0.01
  done
  daemon=$(cat "$QV_ROOT/var/run/corvexd.pid")
  [[ -n $accepted ]] || { echo "no BootNotification within 30 s"; exit 1; }
  elapsed=$(( (accepted - start) / 1000000 ))
  # The boot timer'"'"'s first attempt after the link is up (5000 ms) and the client thread'"'"'s
  # pass over its queue (at most 1000 ms).
  prescribed=6000
  echo "start to accepted BootNotification: ${elapsed} ms; prescribed waits ${prescribed} ms;" \
       "bound $((prescribed + 1000)) ms: $([[ $elapsed -le $((prescribed + 1000)) ]] && echo within || echo OVER)"

  sleep 2
  rss=$(awk "/^VmRSS/ {print \$2}" /proc/$daemon/status)
  minimal=$("$BIN/minimal_ws" "ws://127.0.0.1:$PORT/MINIMAL-1")
  echo "resident memory once registered: corvexd ${rss} kB; minimal Qt WebSocket program" \
       "${minimal} kB; ratio $(awk -v a=$rss -v b=$minimal "BEGIN {printf \"%.2f\", a / b}")" \
       "(bound 3): $([[ $rss -le $((3 * minimal)) ]] && echo within || echo OVER)"
'
