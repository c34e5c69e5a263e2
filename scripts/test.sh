#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: all of them under AddressSanitizer
# and UndefinedBehaviorSanitizer, those labelled "threads" also under ThreadSanitizer.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs=$(nproc)
# The cases mostly wait on their peers and daemons (the processors stay two-thirds idle at one
# case per processor), so twice as many run at once.
cases=$((2 * jobs))
before=$(scripts/host-ipc.sh)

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
report() {
  echo "phase times:"
  printf '  %s\n' "${phases[@]}"
}
trap report EXIT

phase "ASan build" bash -c "cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=address && cmake --build build/asan -j $jobs"
phase "ASan cases" bash -c "cd build/asan && ctest -j $cases --output-on-failure --timeout 300"

phase "TSan build" bash -c "cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=thread -DQV_BUILD_BENCH=OFF && cmake --build build/tsan -j $jobs --target threads_tests"
# ThreadSanitizer needs a fixed address layout on kernels with wide address randomisation.
phase "TSan cases" bash -c "cd build/tsan && setarch $(uname -m) -R ctest -L threads -j $cases --output-on-failure --timeout 300"

# Every test ran in a private IPC namespace: the host must look as before.
after=$(scripts/host-ipc.sh)
if [[ "$before" != "$after" ]]; then
  echo "the tests left IPC objects on the host:"
  diff <(echo "$before") <(echo "$after") || true
  exit 1
fi
