#!/usr/bin/env bash
# Builds and runs the kill-run probe: a whole station run for many sessions with corvexd
# killed and boardlinkd restarted at chosen moments, its transaction messages checked at the
# end. Usage: scripts/killrun.sh [sessions] (default 60). Exits non-zero on any fault.
# QV_KILLRUN_SEED repeats a run's random moments; the station's logs are kept in
# build/killrun/killrun-logs.
set -euo pipefail
cd "$(dirname "$0")/.."

sessions=${1:-${QV_KILLRUN_SESSIONS:-60}}
build=build/killrun
[[ -f $build/build.ninja ]] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=address
ninja -C "$build" -j4 killrun

before=$(scripts/host-ipc.sh)
status=0
QV_TEST_BIN_DIR="$PWD/$build/bin" QV_KILLRUN_KEEP="$PWD/$build/killrun-logs" \
  "$build/tests/corvexd/ocpp/service/killrun" "$sessions" || status=$?
# The run kept to its own IPC namespace: the host looks as before.
if [[ "$before" != "$(scripts/host-ipc.sh)" ]]; then
  echo "killrun: the host's IPC objects changed" >&2
  status=1
fi
exit $status
