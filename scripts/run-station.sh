#!/usr/bin/env bash
# Installs what is missing, builds, and runs the station here in a sandbox root
# (run/root): simulated control board and card reader, the daemons in a network namespace
# of their own behind a far end that serves DHCP, DNS and the central system, all in an
# IPC namespace of their own. Stops with Ctrl-C; every namespace and process goes with it.
# The WAN is the Ethernet; with QV_WAN=wifi it is the Wi-Fi, joined to the far end's
# access point through stand-ins of the board's Wi-Fi tools.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
# Only what the station runs, not the tests and benchmarks.
cmake --build build/release -j "$(nproc)" --target station

source scripts/station-env.sh
root=$PWD/run/root
rm -rf "$root"
make_station_root "$root" "$PWD/build/release/bin"
export QV_ROOT=$root QV_SCRIPTS=$PWD/scripts
echo "sandbox root: $root"
export QV_E2E=$PWD/tests/e2e
# The central system listens on the far end's address, port QV_CS_PORT or a free one.
export QV_CS_PORT=${QV_CS_PORT:-$(free_port)}
export QV_WAN=${QV_WAN:-ethernet}
[[ $QV_WAN == ethernet || $QV_WAN == wifi ]] || {
  echo "QV_WAN is ethernet or wifi: $QV_WAN" >&2
  exit 2
}

exec unshare --ipc bash -c '
  set -euo pipefail
  source "$QV_SCRIPTS/station-env.sh"
  enter_station_namespace
  trap "exit 0" INT TERM

  # The network: the station in a namespace with eth0 and apcli0, the far end with uplink0,
  # airlink0 (its access point) and a dnsmasq (DHCP, and the only DNS that knows the name of
  # the central system), the board programs netwarden runs, and a dnsmasq of the station on
  # its own 127.0.0.1.
  make_station_network
  lay_wan_tools "$QV_ROOT"
  lay_wifi_air "$QV_ROOT"
  lay_station_resolver "$QV_ROOT"
  start_far_end
  ip netns exec "$station" "$QV_ROOT/etc/init.d/dnsmasq" start

  # The central system (ocpp-rpc, strict mode) on the far end; its connections and the
  # calls it receives are printed as they come, everything it sees goes to
  # tmp/central-system.events.
  events=$QV_ROOT/tmp/central-system.events
  : > "$events"
  # It accepts the station with heartbeats every 30 s.
  control=$QV_ROOT/tmp/central-system.control
  echo "{\"mode\":\"answer\",\"answers\":{\"BootNotification\":{\"status\":\"Accepted\",\"currentTime\":\"now\",\"interval\":30}}}" > "$control"
  # Calls to the station: JSON lines appended here (scripts/station-ctl.sh writes them).
  commands=$QV_ROOT/tmp/central-system.commands
  : > "$commands"
  ip netns exec "$far" node "$QV_E2E/central-system.js" --host "$far_address" \
      --port "$QV_CS_PORT" --control "$control" --commands "$commands" > "$events" &
  central=$!
  pids+=($central)
  tail -n +1 --pid="$central" -f "$events" |
    grep --line-buffered -E "\"event\":\"(listening|connected|disconnected|call|answer|failure)\"" |
    sed -u "s/^/central system: /" &
  pids+=($!)
  for _ in $(seq 100); do
    grep -q listening "$events" && break
    sleep 0.1
  done

  # Simulated control board.
  start_board
  "$QV_ROOT/usr/bin/segview" SHOW CB
  echo

  # The vehicle beside the board (evplayer), unplugged, its commands read from the pipe
  # tmp/vehicle; its 32 A rating set before corvexd reads it.
  vehicle=$QV_ROOT/tmp/vehicle
  mkfifo "$vehicle"
  exec 3<> "$vehicle"
  "$QV_ROOT/usr/bin/evplayer" <&3 3<&- > >(sed -u "s/^/vehicle: /") 2>&1 &
  pids+=($!)
  echo "rating 32" >&3

  # netwarden with Ethernet by DHCP, or Wi-Fi on the network of the far end (WPA2-PSK), the
  # station the load-management master of a group of one, as an installer sets it up.
  llm_group() {
    cat <<INI
[devicemode]
dev_mode = "2"
[llmmode]
llm_mode = "1"
llm_policy = "1"
llm_maxampl1 = "32"
llm_maxampl2 = "32"
llm_maxampl3 = "32"
llm_fallback = "6"
llm_groupid = "station-run"
llm_chargers = "1"
[wifiap]
wifiap_hidessid = "1"
INI
  }
  if [[ $QV_WAN == wifi ]]; then
    cat > "$QV_ROOT/mnt/config/qv/etc/Netwarden.conf" <<INI
[connection]
connectivity = "3"
[wifi]
wifi_ssid = "$wifi_ssid"
wifi_password = "$wifi_key"
wifi_security = "3"
$(llm_group)
INI
    start_netwarden WIFI
  else
    cat > "$QV_ROOT/mnt/config/qv/etc/Netwarden.conf" <<INI
[connection]
connectivity = "2"
[wan]
link_mode = "1"
iface = "eth0"
$(llm_group)
INI
    start_netwarden
  fi
  "$QV_ROOT/usr/bin/propset" "CentralSystemURL=ws://$central_name:$QV_CS_PORT/ocpp" \
      ChargePointId=STATION-1 MeterValueSampleInterval=10

  # corvexd in the station, where the name of the central system resolves; it daemonises, and
  # with -V its traces go to the log beside the others.
  in_station "$QV_ROOT/usr/bin/corvexd" -V >> "$QV_ROOT/tmp/corvexd.out" 2>&1
  for _ in $(seq 50); do
    daemon=$(cat "$QV_ROOT/var/run/corvexd.pid" 2>/dev/null || true)
    [[ -n $daemon ]] && kill -0 "$daemon" 2>/dev/null && break
    sleep 0.1
  done
  echo "running: central system at ws://$central_name:$QV_CS_PORT ($far_address, namespace $far),"
  echo "boardlinkd --beBBox, netwarden (pid $netwarden) and corvexd (pid $daemon) in namespace $station;"
  echo "logs in $QV_ROOT/tmp, $QV_ROOT/mnt/config/qv/log and $QV_ROOT/mnt/config/ocpp/log."
  echo "Ctrl-C stops."

  # Once registered, one session: card, plug-in, a MeterValues, the card again, unplug.
  calls() { grep "\"event\":\"call\"" "$events" | grep -c "\"action\":\"$1\"" || true; }
  await() {
    for _ in $(seq 1200); do
      (( $(calls "$1") >= $2 )) && return 0
      kill -0 "$daemon" 2>/dev/null || return 1
      sleep 0.1
    done
    return 1
  }
  session() {
    await BootNotification 1 || return 0
    sleep 3
    echo "session: card DEMO-CARD at the reader"
    echo DEMO-CARD > "$QV_ROOT/dev/shm/simutagid"
    await Authorize 1 || return 0
    echo "session: the vehicle plugs in"
    echo plug >&3
    await StartTransaction 1 && await MeterValues 1 || return 0
    echo "session: card DEMO-CARD again"
    echo DEMO-CARD > "$QV_ROOT/dev/shm/simutagid"
    await StopTransaction 1 || return 0
    echo "session: the vehicle unplugs"
    echo unplug >&3
    echo "session done; scripts/station-ctl.sh drives the next one"
  }
  session
  while kill -0 "$daemon" 2>/dev/null && kill -0 "$board" 2>/dev/null &&
        kill -0 "$netwarden" 2>/dev/null; do
    sleep 1
  done
  echo "a daemon ended"
'
