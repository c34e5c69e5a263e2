# Stand-ins for the board's Wi-Fi tools in a sandbox root: this kernel has no wireless
# stack, so neither hostapd nor wpa_supplicant can run. Sourced by station-env.sh; the test
# fixtures run it as: bash -c 'source wifi-tools.sh && lay_wifi_tools ROOT IFACE'.
#
# What lay_wifi_tools ROOT [IFACE] lays out (IFACE: the station interface, default apcli0):
#   /sbin/uci              "set KEY=VALUE" keeps VALUE in /tmp/wifi-uci/KEY
#   /sbin/wifi             "down": no association, IFACE's addresses flushed; else it
#                          associates when uci's SSID and key match a network in the air
#                          and then leases IFACE an address with the root's /sbin/udhcpc
#   /usr/sbin/iwconfig     the association in the tool's columns
#   /usr/sbin/iwpriv       "get_site_survey": /tmp/wifi-survey when that file exists, else
#                          the networks in the air in the tool's columns (name in 4 to 36,
#                          signal in 80 to 83)
#   /usr/bin/wifi_mode, /usr/sbin/SetWifiAP.sh, /usr/bin/radiopwr (the modem is off): log only
#   /sbin/ifconfig         busybox's; /usr/bin/sqlite3 the host's
# The air: one folder per network in /tmp/wifi-air, in survey order, holding the files
# ssid, key ("" for an open network), bssid and signal (wifi_access_point adds one).
# The association: /tmp/wifi-assoc holds the SSID joined. Every stand-in appends its board
# path and each argument, each after a unit separator (\037), as one line to /tmp/wifi.calls.

source "$(dirname "${BASH_SOURCE[0]}")/board-tools.sh"

# write_wifi_tool ROOT BOARD_PATH IFACE: a stand-in from standard input, after its log line.
write_wifi_tool() {
  local root=$1 path=$2 iface=$3
  {
    cat <<'EOF'
{ printf '%s' "$board_path"; for a in "$@"; do printf '\037%s' "$a"; done; echo; } >> "$root/tmp/wifi.calls"
EOF
    cat
  } | write_board_tool "$root" "$path" "iface=$iface" "board_path=$path"
}

lay_wifi_tools() {
  local root=$1 iface=${2:-apcli0} busybox
  busybox=$(command -v busybox) || {
    echo "lay_wifi_tools: busybox is missing" >&2
    return 1
  }
  mkdir -p "$root"/{sbin,tmp/wifi-air,usr/bin,usr/sbin}

  write_wifi_tool "$root" /sbin/uci "$iface" <<'EOF'
if [[ $1 == set ]]; then
  mkdir -p "$root/tmp/wifi-uci"
  printf '%s' "${2#*=}" > "$root/tmp/wifi-uci/${2%%=*}"
fi
exit 0
EOF
  write_wifi_tool "$root" /sbin/wifi "$iface" <<'EOF'
assoc=$root/tmp/wifi-assoc
rm -f "$assoc"
if [[ ${1:-} == down ]]; then
  ip -4 addr flush dev "$iface" 2>/dev/null
  exit 0
fi
ssid=$(cat "$root/tmp/wifi-uci/wireless.sta.ssid" 2>/dev/null)
key=$(cat "$root/tmp/wifi-uci/wireless.sta.key" 2>/dev/null)
for n in "$root/tmp/wifi-air"/*; do
  [[ -d $n ]] || continue
  if [[ $(cat "$n/ssid") == "$ssid" && $(cat "$n/key") == "$key" ]]; then
    printf '%s' "$ssid" > "$assoc"
    ip link set dev "$iface" up
    "$root/sbin/udhcpc" -f -n -q -i "$iface" > /dev/null 2>&1
    exit 0
  fi
done
exit 0
EOF
  write_wifi_tool "$root" /usr/sbin/iwconfig "$iface" <<'EOF'
assoc=$root/tmp/wifi-assoc
if [[ -f $assoc ]]; then
  printf '%s     IEEE 802.11bgn  ESSID:"%s"  \n' "$1" "$(cat "$assoc")"
  printf '          Mode:Managed  Frequency:2.412 GHz  Access Point: 02:00:00:00:00:01   \n'
else
  printf '%s     IEEE 802.11bgn  ESSID:""  \n' "$1"
  printf '          Mode:Managed  Access Point: Not-Associated   \n'
fi
exit 0
EOF
  write_wifi_tool "$root" /usr/sbin/iwpriv "$iface" <<'EOF'
[[ ${2:-} == get_site_survey ]] || exit 0
if [[ -f $root/tmp/wifi-survey ]]; then
  cat "$root/tmp/wifi-survey"
  exit 0
fi
line() { printf '%-3s%-33s%-20s%-23s%-9s%s\n' "$@"; }
echo "ra0       get_site_survey:"
line Ch SSID BSSID Security 'Siganl(%)' 'W-Mode  ExtCH  NT WPS DPID'
for n in "$root/tmp/wifi-air"/*; do
  [[ -d $n ]] || continue
  line 1 "$(cat "$n/ssid")" "$(cat "$n/bssid")" WPA2PSK/AES "$(cat "$n/signal")" \
    '11b/g/n NONE   In  NO'
done
exit 0
EOF
  local tool
  for tool in /usr/bin/wifi_mode /usr/sbin/SetWifiAP.sh /usr/bin/radiopwr; do
    echo "exit 0" | write_wifi_tool "$root" "$tool" "$iface"
  done
  ln -sfn "$busybox" "$root/sbin/ifconfig"
  ln -sfn "$(command -v sqlite3 || echo /usr/bin/sqlite3)" "$root/usr/bin/sqlite3"
}

# wifi_access_point ROOT SSID KEY BSSID SIGNAL: a network in the air, listed after those
# there already.
wifi_access_point() {
  local root=$1 dir n=0
  while [[ -e $root/tmp/wifi-air/$(printf '%03d' "$n") ]]; do n=$((n + 1)); done
  dir=$root/tmp/wifi-air/$(printf '%03d' "$n")
  mkdir -p "$dir"
  printf '%s' "$2" > "$dir/ssid"
  printf '%s' "$3" > "$dir/key"
  printf '%s' "$4" > "$dir/bssid"
  printf '%s' "$5" > "$dir/signal"
}
