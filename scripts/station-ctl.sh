#!/usr/bin/env bash
# Drives the station that scripts/run-station.sh runs (in run/root, or QV_ROOT):
#   station-ctl.sh card ID             a card at the reader
#   station-ctl.sh remote-start ID     RemoteStartTransaction for connector 1 from the central system
#   station-ctl.sh remote-stop TXID    RemoteStopTransaction
#   station-ctl.sh plug | unplug | pause | resume | ...   a command of the vehicle (evplayer)
set -euo pipefail
cd "$(dirname "$0")/.."
root=${QV_ROOT:-$PWD/run/root}
[[ -p $root/tmp/vehicle ]] || { echo "no station runs in $root" >&2; exit 1; }

call() {
  printf '{"id":"%s","action":"%s","payload":%s}\n' "ctl-$(date +%s%N)" "$1" "$2" \
    >> "$root/tmp/central-system.commands"
}

case ${1:-} in
  card)
    [[ $# -eq 2 ]] || { echo "usage: $0 card ID" >&2; exit 2; }
    echo "$2" > "$root/dev/shm/simutagid" ;;
  remote-start)
    [[ $# -eq 2 ]] || { echo "usage: $0 remote-start ID" >&2; exit 2; }
    call RemoteStartTransaction "{\"connectorId\":1,\"idTag\":\"$2\"}" ;;
  remote-stop)
    [[ $# -eq 2 && $2 =~ ^[0-9]+$ ]] || { echo "usage: $0 remote-stop TXID" >&2; exit 2; }
    call RemoteStopTransaction "{\"transactionId\":$2}" ;;
  "")
    sed -n '2,6s/^# \?//p' "$0" >&2
    exit 2 ;;
  *)
    echo "$*" > "$root/tmp/vehicle" ;;
esac
