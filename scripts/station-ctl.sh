#!/usr/bin/env bash
# Drives the station that scripts/run-station.sh runs (in run/root, or QV_ROOT):
#   station-ctl.sh card ID             a card at the reader
#   station-ctl.sh remote-start ID     RemoteStartTransaction for connector 1 from the central system
#   station-ctl.sh remote-stop TXID    RemoteStopTransaction
#   station-ctl.sh reset soft|hard     Reset
#   station-ctl.sh availability operative|inoperative [CONNECTOR]   ChangeAvailability (connector 1)
#   station-ctl.sh reserve ID SECONDS|EXPIRY RESID [PARENT-ID]   ReserveNow for connector 1,
#                                      expiring SECONDS from now or at EXPIRY (2026-01-31T18:00:00Z)
#   station-ctl.sh cancel-reservation RESID   CancelReservation
#   station-ctl.sh trigger MESSAGE     TriggerMessage: BootNotification, DiagnosticsStatusNotification,
#                                      FirmwareStatusNotification, Heartbeat, MeterValues, StatusNotification
#   station-ctl.sh plug | unplug | pause | resume | ...   a command of the vehicle (evplayer)
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
root=${QV_ROOT:-$PWD/run/root}
[[ -p $root/tmp/vehicle ]] || { echo "no station runs in $root" >&2; exit 1; }

call() {
  printf '{"id":"%s","action":"%s","payload":%s}\n' "ctl-$(date +%s%N)" "$1" "$2" \
    >> "$root/tmp/central-system.commands"
}

usage() {
  echo "usage: $0 $*" >&2
  exit 2
}

# An idTag as a JSON string: 1 to 20 printable ASCII characters (checked first, outside
# the command substitution), quotes and backslashes escaped.
check_id_tag() {
  local re='^[ -~]{1,20}$'
  [[ $1 =~ $re ]] || {
    echo "$0: an idTag is 1 to 20 printable ASCII characters: $1" >&2
    exit 2
  }
}
json_id_tag() {
  local s=${1//\\/\\\\}
  printf '"%s"' "${s//\"/\\\"}"
}

is_count() { [[ $1 =~ ^[0-9]{1,9}$ ]]; }

case ${1:-} in
  card)
    [[ $# -eq 2 ]] || usage "card ID"
    echo "$2" > "$root/dev/shm/simutagid" ;;
  remote-start)
    [[ $# -eq 2 ]] || usage "remote-start ID"
    check_id_tag "$2"
    call RemoteStartTransaction "{\"connectorId\":1,\"idTag\":$(json_id_tag "$2")}" ;;
  remote-stop)
    [[ $# -eq 2 ]] && is_count "$2" || usage "remote-stop TXID"
    call RemoteStopTransaction "{\"transactionId\":$((10#$2))}" ;;
  reset)
    [[ $# -eq 2 && $2 =~ ^(soft|hard)$ ]] || usage "reset soft|hard"
    type=Soft
    [[ $2 == hard ]] && type=Hard
    call Reset "{\"type\":\"$type\"}" ;;
  availability)
    [[ ($# -eq 2 || $# -eq 3) && $2 =~ ^(operative|inoperative)$ ]] &&
      { [[ $# -eq 2 ]] || is_count "$3"; } || usage "availability operative|inoperative [CONNECTOR]"
    type=Operative
    [[ $2 == inoperative ]] && type=Inoperative
    call ChangeAvailability "{\"connectorId\":$((10#${3:-1})),\"type\":\"$type\"}" ;;
  reserve)
    [[ $# -eq 4 || $# -eq 5 ]] && is_count "$4" || usage "reserve ID SECONDS|EXPIRY RESID [PARENT-ID]"
    check_id_tag "$2"
    [[ $# -eq 4 ]] || check_id_tag "$5"
    if is_count "$3"; then
      expiry=$(date -u -d "@$(($(date +%s) + 10#$3))" +%Y-%m-%dT%H:%M:%SZ)
    elif [[ $3 =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]{1,3})?(Z|[+-][0-9]{2}:[0-9]{2})$ ]] &&
      date -u -d "$3" > /dev/null 2>&1; then
      expiry=$3
    else
      echo "$0: the expiry is a number of seconds or a date and time such as 2026-01-31T18:00:00Z: $3" >&2
      exit 2
    fi
    payload="{\"connectorId\":1,\"expiryDate\":\"$expiry\",\"idTag\":$(json_id_tag "$2"),\"reservationId\":$((10#$4))"
    [[ $# -eq 5 ]] && payload+=",\"parentIdTag\":$(json_id_tag "$5")"
    call ReserveNow "$payload}" ;;
  cancel-reservation)
    [[ $# -eq 2 ]] && is_count "$2" || usage "cancel-reservation RESID"
    call CancelReservation "{\"reservationId\":$((10#$2))}" ;;
  trigger)
    [[ $# -eq 2 && $2 =~ ^(BootNotification|DiagnosticsStatusNotification|FirmwareStatusNotification|Heartbeat|MeterValues|StatusNotification)$ ]] ||
      usage "trigger BootNotification|DiagnosticsStatusNotification|FirmwareStatusNotification|Heartbeat|MeterValues|StatusNotification"
    call TriggerMessage "{\"requestedMessage\":\"$2\"}" ;;
  "")
    sed -n '2,13s/^# \?//p' "$0" >&2
    exit 2 ;;
  *)
    echo "$*" > "$root/tmp/vehicle" ;;
esac
