# Sourced by the scripts that bring up a station in a sandbox root: the root's layout,
# a free port, and (inside the station's IPC namespace) the queue limits, the clean-up
# of what was started, the simulated control board and the station's network: its own
# network namespace, the far end of its Ethernet and of its Wi-Fi, and its name resolution.

source "$(dirname "${BASH_SOURCE[0]}")/board-tools.sh"
source "$(dirname "${BASH_SOURCE[0]}")/wifi-tools.sh"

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
  ln -sf "$bin/netwarden" "$root/usr/bin/netwarden"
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
  namespaces=()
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
  stop_station_network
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

# The station's network. The far end's address and the name of the central system there,
# known to the far end's DNS only; the far end's address on the Wi-Fi side, and the network
# its access point offers.
far_address=10.77.0.1
central_name=cs.far.test
far_wifi_address=10.78.0.1
wifi_ssid=far-ap
wifi_key=far-ap-key

# make_station_network: two network namespaces named uniquely for this run, $station and
# $far, joined by a veth pair eth0 (station) <-> uplink0 (far, $far_address/24), and by a
# second pair apcli0 (station) <-> airlink0 (far, $far_wifi_address/24) that stands for the
# radio link to the far end's access point. Needs enter_station_namespace first:
# stop_station removes them.
make_station_network() {
  local tag
  tag=qvst-$$-$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')
  station=$tag-station
  far=$tag-far
  ip netns add "$station" && namespaces+=("$station")
  ip netns add "$far" && namespaces+=("$far")
  ip -n "$station" link set lo up
  ip -n "$far" link set lo up
  ip -n "$station" link add eth0 type veth peer name uplink0 netns "$far"
  ip -n "$far" addr add "$far_address/24" dev uplink0
  ip -n "$far" link set uplink0 up
  ip -n "$station" link add apcli0 type veth peer name airlink0 netns "$far"
  ip -n "$far" addr add "$far_wifi_address/24" dev airlink0
  ip -n "$far" link set airlink0 up
}

# lay_wifi_air ROOT: the board's Wi-Fi tools (scripts/wifi-tools.sh) for the station's
# apcli0, and the far end's access point in the air: $wifi_ssid with the key $wifi_key.
lay_wifi_air() {
  lay_wifi_tools "$1" apcli0
  wifi_access_point "$1" "$wifi_ssid" "$wifi_key" 02:00:00:4e:57:01 80
}

# Every process still in one of this run's namespaces was started by this run (netwarden,
# the station's dnsmasq, a DHCP client, the far end's servers): stopped, then the
# namespaces removed.
stop_station_network() {
  local ns pid left
  for ns in "${namespaces[@]}"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
  done
  for _ in $(seq 50); do
    left=""
    for ns in "${namespaces[@]}"; do left+=$(ip netns pids "$ns" 2>/dev/null); done
    [[ -z $left ]] && break
    sleep 0.1
  done
  for ns in "${namespaces[@]}"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
  done
  namespaces=()
}

# lay_station_resolver ROOT: the board's "/etc/init.d/dnsmasq" (start, stop, restart) as
# a real dnsmasq on 127.0.0.1 of the network namespace it is started in, forwarding to the
# servers netwarden leaves in the root: those of "/tmp/dnsmasq.d/dns.conf" (read at each
# start), else the name servers of "/tmp/resolv.conf.auto" (polled by dnsmasq); and the
# root's "/etc/resolv.conf" that the station's programs see in place of the host's.
lay_station_resolver() {
  local root=$1
  mkdir -p "$root/etc/init.d" "$root/var/run" "$root/tmp"
  echo "nameserver 127.0.0.1" > "$root/etc/resolv.conf"
  write_board_tool "$root" /etc/init.d/dnsmasq <<'EOF'
echo "/etc/init.d/dnsmasq $*" >> "$log"
pidfile=$root/var/run/station-dnsmasq.pid
running() {
  pid=$(cat "$pidfile" 2>/dev/null) || return 1
  [[ -n $pid && $(readlink "/proc/$pid/exe") == /usr/sbin/dnsmasq ]]
}
stop() {
  running || return 0
  kill "$pid"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  rm -f "$pidfile"
}
start() {
  if [[ $(readlink /proc/self/ns/net) == $(readlink /proc/1/ns/net) ]]; then
    echo "dnsmasq stand-in: not in the host's network namespace" >&2
    exit 1
  fi
  mkdir -p "$root/tmp/dnsmasq.d"
  /usr/sbin/dnsmasq --conf-file=/dev/null --no-hosts --bind-interfaces \
    --listen-address=127.0.0.1 --user=root --group=root \
    --conf-dir="$root/tmp/dnsmasq.d" --resolv-file="$root/tmp/resolv.conf.auto" \
    --pid-file="$pidfile" --log-queries --log-facility="$root/tmp/station-dnsmasq.log" \
    < /dev/null >> "$root/tmp/station-dnsmasq.out" 2>&1
}
case ${1:-} in
  start) running || start ;;
  stop) stop ;;
  restart) stop; start ;;
  *) echo "usage: $0 start|stop|restart" >&2; exit 2 ;;
esac
EOF
}

# lay_wan_tools ROOT: the board programs netwarden's Ethernet device runs, for the station
# in $station: "/sbin/udhcpc" (busybox's client; the lease goes onto the interface and its
# name servers into the root's "/tmp/resolv.conf.auto"), "/sbin/swconfig" (port 0's link is
# the carrier of the station's eth0), and "/usr/bin/killall", which only logs: nothing of
# the host is ever killed.
lay_wan_tools() {
  local root=$1
  mkdir -p "$root/sbin" "$root/usr/bin" "$root/usr/share/udhcpc"
  ln -sfn "$(command -v ip)" "$root/sbin/ip"
  write_board_tool "$root" /usr/share/udhcpc/station.script <<'EOF'
resolv=$root/tmp/resolv.conf.auto
case $1 in
  deconfig)
    ip -4 addr flush dev "$interface"
    ip link set dev "$interface" up ;;
  bound|renew)
    ip -4 addr flush dev "$interface"
    ip addr add "$ip/${mask:-24}" broadcast + dev "$interface"
    while ip route del default dev "$interface" 2>/dev/null; do :; done
    for r in $router; do ip route add default via "$r" dev "$interface"; done
    : > "$resolv.new"
    for d in $dns; do echo "nameserver $d" >> "$resolv.new"; done
    mv -f "$resolv.new" "$resolv" ;;
esac
exit 0
EOF
  write_board_tool "$root" /sbin/udhcpc <<'EOF'
echo "udhcpc $*" >> "$log"
exec busybox udhcpc "$@" -T 1 -s "$root/usr/share/udhcpc/station.script"
EOF
  write_board_tool "$root" /sbin/swconfig "station=$station" <<'EOF'
if [[ $(ip netns exec "$station" cat /sys/class/net/eth0/carrier 2>/dev/null) == 1 ]]; then
  echo "port:0 link:up speed:1000baseT full-duplex"
else
  echo "port:0 link:down"
fi
EOF
  write_board_tool "$root" /usr/bin/killall <<'EOF'
echo "killall $*" >> "$log"
exit 1
EOF
}

# start_far_end: the far end's dnsmasq on uplink0 and airlink0: DHCP leases with the far
# end's address on that link as router and name server ($far_address on the Ethernet,
# $far_wifi_address on the Wi-Fi), and $central_name as $far_address in its DNS.
start_far_end() {
  ip netns exec "$far" dnsmasq --no-daemon --conf-file=/dev/null --no-hosts --no-resolv \
    --interface=uplink0 --interface=airlink0 --bind-interfaces --user=root --group=root \
    --log-facility="$QV_ROOT/tmp/far-dnsmasq.log" --dhcp-authoritative --no-ping \
    --dhcp-range=10.77.0.100,10.77.0.150,255.255.255.0,1h \
    --dhcp-range=10.78.0.100,10.78.0.150,255.255.255.0,1h \
    --dhcp-option=option:router,0.0.0.0 --dhcp-option=option:dns-server,0.0.0.0 \
    --dhcp-leasefile="$QV_ROOT/tmp/far-dnsmasq.leases" \
    --address="/$central_name/$far_address" > "$QV_ROOT/tmp/far-dnsmasq.out" 2>&1 &
  pids+=($!)
}

# start_netwarden [MEDIUM]: netwarden (Netwarden.conf written before) in the station's
# namespace, waited for until MEDIUM (segview's name: Ethernet, the default, or WIFI)
# carries the WAN; sets netwarden to its pid.
start_netwarden() {
  local medium=${1:-Ethernet} program pid
  program=$(readlink -f "$QV_ROOT/usr/bin/netwarden")
  ip netns exec "$station" "$QV_ROOT/usr/bin/netwarden" -V >> "$QV_ROOT/tmp/netwarden.out" 2>&1
  netwarden=""
  for _ in $(seq 50); do
    for pid in $(ip netns pids "$station"); do
      [[ $(readlink "/proc/$pid/exe") == "$program" ]] && netwarden=$pid
    done
    [[ -n $netwarden ]] && break
    sleep 0.1
  done
  if [[ -z $netwarden ]]; then
    echo "netwarden did not start:"
    cat "$QV_ROOT/tmp/netwarden.out"
    return 1
  fi
  for _ in $(seq 600); do
    "$QV_ROOT/usr/bin/segview" SHOW NET | grep -q "active_device: $medium(" && return 0
    kill -0 "$netwarden" 2>/dev/null || break
    sleep 0.1
  done
  echo "netwarden did not bring the $medium WAN up:"
  tail -n 20 "$QV_ROOT/tmp/netwarden.out"
  return 1
}

# in_station PROGRAM [ARG...]: runs a program in the station's namespace with the root's
# resolv.conf bound over /etc/resolv.conf in a private mount namespace (never the host's).
in_station() {
  ip netns exec "$station" unshare --mount --propagation private \
    bash -c 'mount --bind "$QV_ROOT/etc/resolv.conf" /etc/resolv.conf && exec "$@"' bash "$@"
}
