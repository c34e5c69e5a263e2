#!/usr/bin/env bash
# Builds the benchmarks optimised and runs each of them once; every benchmark prints
# its figure beside its baseline.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$(nproc)"
for b in build/release/bench/*; do
  [[ -x $b && -f $b ]] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
echo "== registration"
bench/registration.sh
