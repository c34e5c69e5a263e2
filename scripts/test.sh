#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: all of them under AddressSanitizer
# and UndefinedBehaviorSanitizer, those labelled "threads" also under ThreadSanitizer.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

# nproc counts the processors this run may use (taskset included).
jobs=$(nproc)
# The cases mostly wait on their peers and daemons: one per processor and four more run at
# once (three at once left two processors idle half the time). No more than the memory
# holds: a case may run a station daemon under a sanitizer beside its peers, at most about
# 600 MB in all.
available_mb=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo)
cases=$((jobs + 4))
if ((available_mb / 600 < cases)); then
  cases=$((available_mb / 600 > 1 ? available_mb / 600 : 1))
fi
before=$(scripts/host-ipc.sh)

# AddressSanitizer holds up to 256 MB of freed memory in each program to catch its later
# use, so every daemon, tool and case program keeps touching fresh pages. 16 MB still holds
# thousands of freed blocks, and takes an eighth off the cases' processor time. Options
# given by the caller come after, and win.
export ASAN_OPTIONS="quarantine_size_mb=16${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

# The cases' sandbox roots lie in a folder of this run's own. Every program a case starts
# inherits its root (QV_ROOT): none may still run once the cases have ended. The roots are
# thrown away, so they lie in memory where there is room: on a disk, every commit of the
# cases' databases waits for the device.
cases_base=${TMPDIR:-/tmp}
shm_free_kb=$(df --output=avail -k /dev/shm 2>/dev/null | awk 'NR == 2 { print $1 }') || true
if [[ -z "${TMPDIR:-}" && -w /dev/shm && "${shm_free_kb:-0}" =~ ^[0-9]+$ ]] &&
  ((shm_free_kb > 4 * 1024 * 1024)); then
  cases_base=/dev/shm
fi
cases_tmp=$(mktemp -d "$cases_base/qv-run-XXXXXX")
# Some cases run programs as another user or without capabilities: they must pass it.
chmod 755 "$cases_tmp"
left_running() {
  local environ
  for environ in $(grep -lsz "^QV_ROOT=$cases_tmp/" /proc/[0-9]*/environ); do
    echo "${environ//[!0-9]/}: $(tr '\0' ' ' 2>/dev/null < "${environ%/environ}/cmdline")"
  done
}
# Runs the cases of a build folder; fails when they fail or leave a program running.
run_cases() {
  local dir=$1
  shift
  local status=0
  (cd "$dir" && TMPDIR=$cases_tmp "$@") || status=$?
  if ((status)) && [[ -f "$dir/Testing/Temporary/LastTest.log" ]]; then
    digests+=("$(awk -f scripts/failure-digest.awk "$dir/Testing/Temporary/LastTest.log")")
  fi
  local left
  left=$(left_running)
  if [[ -n "$left" ]]; then
    echo "programs the cases started still run:"
    echo "$left"
    status=1
  fi
  return $status
}

# How long each phase took, printed at the end (also when one fails).
phases=()
phase() {
  local name=$1 start=$SECONDS
  shift
  local status=0
  "$@" || status=$?
  phases+=("$(printf '%-12s %5d s%s' "$name" $((SECONDS - start)) "$( ((status)) && echo ' (failed)')")")
  return $status
}
# Why the failed cases failed, printed at the end where a long output's tail shows it.
digests=()
report() {
  if ((${#digests[@]})); then
    echo "failed cases:"
    printf '%s\n' "${digests[@]}"
  fi
  echo "phase times:"
  printf '  %s\n' "${phases[@]}"
}
# The ThreadSanitizer build, where it runs beside the AddressSanitizer cases, in a session
# of its own (its leader's pid). Ninja gives each compiler a process group of its own: the
# session holds them all.
tsan_build_pid=
session_pids() {
  local stat rest session
  for stat in /proc/[0-9]*/stat; do
    { read -r rest < "$stat"; } 2>/dev/null || continue
    read -r _ _ _ session _ <<< "${rest##*) }"
    if [[ "$session" == "$1" ]]; then
      echo "${stat//[!0-9]/}"
    fi
  done
}
stop_tsan_build() {
  if [[ -n "$tsan_build_pid" ]]; then
    kill $(session_pids "$tsan_build_pid") 2>/dev/null || true
  fi
}
trap 'stop_tsan_build; report; rm -rf "$cases_tmp"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

tsan_build="cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=thread -DQV_BUILD_BENCH=OFF && cmake --build build/tsan -j $jobs --target threads_tests"

phase "ASan build" bash -c "cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=address && cmake --build build/asan -j $jobs"

# The cases mostly wait, and leave most processors idle: the ThreadSanitizer build runs
# beside them at the lowest priority, so it takes only what they leave. Only where memory
# holds both: a compiler takes up to about 500 MB. It runs in a session of its own, ended
# with the script; where the kernel groups each session's processes to share the processors
# among sessions, that group gets the lowest priority too.
if ((available_mb / 600 >= cases + jobs)); then
  mkdir -p build
  (exec setsid nice -n 19 bash -c "
    if [[ -w /proc/self/autogroup ]]; then echo 19 > /proc/self/autogroup || true; fi
    ($tsan_build); status=\$?; echo \"built in \$SECONDS s\"; exit \$status" \
    > build/tsan-build.log 2>&1) &
  tsan_build_pid=$!
fi
phase "ASan cases" run_cases build/asan ctest -j "$cases" --output-on-failure --timeout 300

# Where it ran beside the cases, this phase is the wait for its end; its log ends with
# how long it took. With the cases done, it goes back to the usual priority: on a busy
# machine the lowest would starve it.
tsan_build_end() {
  local status=0
  renice -n 0 -p $(session_pids "$tsan_build_pid") > /dev/null 2>&1 || true
  echo 0 > "/proc/$tsan_build_pid/autogroup" 2>/dev/null || true
  wait "$tsan_build_pid" || status=$?
  tsan_build_pid=
  cat build/tsan-build.log
  return $status
}
if [[ -n "$tsan_build_pid" ]]; then
  phase "TSan build" tsan_build_end
else
  phase "TSan build" bash -c "$tsan_build"
fi
# ThreadSanitizer needs a fixed address layout on kernels with wide address randomisation.
phase "TSan cases" run_cases build/tsan setarch "$(uname -m)" -R ctest -L threads -j "$cases" --output-on-failure --timeout 300

# Every test ran in a private IPC namespace: the host must look as before.
after=$(scripts/host-ipc.sh)
if [[ "$before" != "$after" ]]; then
  echo "the tests left IPC objects on the host:"
  diff <(echo "$before") <(echo "$after") || true
  exit 1
fi
