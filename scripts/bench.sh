#!/usr/bin/env bash
# Builds the benchmarks optimised and runs each of them once, each in an IPC namespace of
# its own; every benchmark prints its figure beside its baseline. A benchmark that fails
# does not stop the others; the script names the failed ones and exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$(nproc)"
failed=()
for b in build/release/bench/*; do
  [[ -x $b && -f $b ]] || continue
  echo "== $(basename "$b")"
  unshare --ipc "$b" "$@" || failed+=("$(basename "$b")")
done
echo "== registration"
bench/registration.sh || failed+=(registration)
if ((${#failed[@]})); then
  echo "failed: ${failed[*]}"
  exit 1
fi
