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

exec unshare --ipc bash -c '
  echo 1024 > /proc/sys/fs/mqueue/msg_max
  echo 65536 > /proc/sys/fs/mqueue/msgsize_max
  echo "built: the shared utility library (segments, queues, thread pool, timers)."
  echo "no daemon exists yet: nothing to start."
'
