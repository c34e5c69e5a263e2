#!/usr/bin/env bash
# Installs what is missing, builds, and runs the station here in a sandbox root
# (run/root): simulated control board and card reader, the daemons, a local central
# system, in an IPC namespace of their own. Stops with Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$(nproc)"

root=$PWD/run/root
rm -rf "$root"
mkdir -p "$root"/{var/run,var/lock,dev/shm,tmp,etc,mnt/config/qv/etc,sys,proc}
cat > "$root/mnt/config/qv/etc/unit.conf" <<'INI'
[unit]
charge_point_type = 0
card_reader = simulated
cellular_modem = 0
INI
export QV_ROOT=$root
echo "sandbox root: $root"

mkdir -p "$root/usr/sbin" "$root/usr/bin"
ln -sf "$PWD/build/release/bin/boardlinkd" "$root/usr/sbin/boardlinkd"
ln -sf "$PWD/build/release/bin/segview" "$root/usr/bin/segview"
ln -sf "$PWD/build/release/bin/corvexd" "$root/usr/bin/corvexd"
# Stand-in for netwarden's network status until netwarden exists.
ln -sf "$PWD/build/release/bin/nwstatus_sim" "$root/usr/bin/nwstatus_sim"
ln -sf "$PWD/build/release/bin/propset" "$root/usr/bin/propset"
export QV_E2E=$PWD/tests/e2e
# The local central system listens on QV_CS_PORT, or on a free port.
export QV_CS_PORT=${QV_CS_PORT:-$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')}

exec unshare --ipc bash -c '
  set -euo pipefail
  echo 1024 > /proc/sys/fs/mqueue/msg_max
  echo 65536 > /proc/sys/fs/mqueue/msgsize_max
  pids=()
  daemon=""
  cleanup() {
    [[ -n $daemon ]] && kill "$daemon" 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  }
  trap cleanup EXIT
  trap "exit 0" INT TERM

  # The local central system (ocpp-rpc, strict mode); its connections and the calls it
  # receives are printed as they come, everything it sees goes to tmp/central-system.events.
  events=$QV_ROOT/tmp/central-system.events
  : > "$events"
  # It accepts the station with heartbeats every 30 s.
  control=$QV_ROOT/tmp/central-system.control
  echo "{\"mode\":\"answer\",\"answers\":{\"BootNotification\":{\"status\":\"Accepted\",\"currentTime\":\"now\",\"interval\":30}}}" > "$control"
  node "$QV_E2E/central-system.js" --port "$QV_CS_PORT" --control "$control" > "$events" &
  central=$!
  pids+=($central)
  tail -n +1 --pid="$central" -f "$events" |
    grep --line-buffered -E "\"event\":\"(listening|connected|disconnected|call|failure)\"" |
    sed -u "s/^/central system: /" &
  pids+=($!)
  for _ in $(seq 100); do
    grep -q listening "$events" && break
    sleep 0.1
  done

  # Simulated control board; segview must not run before its segments exist, or it
  # would create them itself.
  "$QV_ROOT/usr/sbin/boardlinkd" --beBBox > "$QV_ROOT/tmp/boardlinkd.log" 2>&1 &
  board=$!
  pids+=($board)
  for _ in $(seq 100); do
    if [[ $(ipcs -m | grep -c "^0x") -ge 3 ]] &&
       "$QV_ROOT/usr/bin/segview" SHOW CBInst | grep -q " Simu "; then
      break
    fi
    kill -0 "$board" 2>/dev/null || { cat "$QV_ROOT/tmp/boardlinkd.log"; exit 1; }
    sleep 0.1
  done
  "$QV_ROOT/usr/bin/segview" SHOW CB
  echo

  # The WAN as netwarden would publish it: Ethernet up, a load-management master of a
  # group of one station.
  "$QV_ROOT/usr/bin/nwstatus_sim" ready=1 connectivity=2 active_device=1 wanip=127.0.0.1 \
      device_mode=2 master_wanip=0.0.0.0 master_llmip=127.0.0.1 hide_ssid=1 \
      llm_enable=1 policy=1 chargernumber=1 maxamp=320 fallback=60 groupidentity=station-run
  export QV_CHARGEPOINT_ID=STATION-1
  "$QV_ROOT/usr/bin/propset" "CentralSystemURL=ws://127.0.0.1:$QV_CS_PORT/ocpp" \
      ChargePointId=STATION-1

  # corvexd daemonises; with -V its traces go to the log beside the others.
  "$QV_ROOT/usr/bin/corvexd" -V >> "$QV_ROOT/tmp/corvexd.out" 2>&1
  for _ in $(seq 50); do
    daemon=$(cat "$QV_ROOT/var/run/corvexd.pid" 2>/dev/null || true)
    [[ -n $daemon ]] && kill -0 "$daemon" 2>/dev/null && break
    sleep 0.1
  done
  echo "running: central system on port $QV_CS_PORT, boardlinkd --beBBox, corvexd (pid $daemon);"
  echo "logs in $QV_ROOT/tmp, $QV_ROOT/mnt/config/qv/log and $QV_ROOT/mnt/config/ocpp/log."
  echo "Ctrl-C stops."
  while kill -0 "$daemon" 2>/dev/null && kill -0 "$board" 2>/dev/null; do sleep 1; done
  echo "a daemon ended"
'
