# Sourced by the scripts that bring up a station in a sandbox root: the root's layout,
# a free port, and (inside the station's IPC namespace) the queue limits, the clean-up
# of what was started and the simulated control board.

source "$(dirname "${BASH_SOURCE[0]}")/board-tools.sh"

# A free TCP port on the loopback address.
free_port() {
  node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})'
}

# make_station_root ROOT BIN: the folders, unit.conf, the programs the daemons start and
# the stand-ins for the board's own programs.
make_station_root() {
  local root=$1 bin=$2
  mkdir -p "$root"/{var/run,var/lock,dev/shm,tmp,etc,mnt/config/qv/etc,sys,proc,usr/sbin,usr/bin}
  cat > "$root/mnt/config/qv/etc/unit.conf" <<'INI'
[unit]
charge_point_type = 0
card_reader = simulated
cellular_modem = 0
INI
  ln -sf "$bin/boardlinkd" "$root/usr/sbin/boardlinkd"
  ln -sf "$bin/segview" "$root/usr/bin/segview"
  ln -sf "$bin/corvexd" "$root/usr/bin/corvexd"
  # Stand-in for netwarden's network status until netwarden exists.
  ln -sf "$bin/nwstatus_sim" "$root/usr/bin/nwstatus_sim"
  ln -sf "$bin/propset" "$root/usr/bin/propset"
  # The display tool; it records what it writes once "/dev/i2c-0" exists as a file.
  ln -sf "$bin/panelcheck" "$root/usr/bin/panelcheck"
  # The vehicle beside the simulated board.
  ln -sf "$bin/evplayer" "$root/usr/bin/evplayer"
  lay_board_tools "$root"
}

# In the station's IPC namespace: room for the daemons' queues, and on exit every process
# in pids, and the daemon, stopped and waited for.
enter_station_namespace() {
  echo 1024 > /proc/sys/fs/mqueue/msg_max
  echo 65536 > /proc/sys/fs/mqueue/msgsize_max
  pids=()
  daemon=""
  trap stop_station EXIT
}

stop_station() {
  if [[ -n $daemon ]]; then
    kill "$daemon" 2>/dev/null || true
    # corvexd is no child of this shell: wait for its pid to go.
    for _ in $(seq 50); do
      kill -0 "$daemon" 2>/dev/null || break
      sleep 0.1
    done
  fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}

# boardlinkd --beBBox, waited for until its segments exist and carry the simulator's
# record; segview must not run before, or it would create them itself. Sets board.
start_board() {
  "$QV_ROOT/usr/sbin/boardlinkd" --beBBox > "$QV_ROOT/tmp/boardlinkd.log" 2>&1 &
  board=$!
  pids+=("$board")
  for _ in $(seq 100); do
    if [[ $(ipcs -m | grep -c "^0x") -ge 3 ]] &&
       "$QV_ROOT/usr/bin/segview" SHOW CBInst | grep -q " Simu "; then
      return 0
    fi
    kill -0 "$board" 2>/dev/null || break
    sleep 0.1
  done
  echo "the simulated control board did not come up:"
  cat "$QV_ROOT/tmp/boardlinkd.log"
  return 1
}
