#!/usr/bin/env bash
# Configures and builds one tree: scripts/build.sh [normal|asan]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind="${1:-normal}"
dir="$root/build/$kind"
args=(-G Ninja -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "$kind" = "asan" ]; then
  args+=(-DSORVIK_SANITIZE=ON -DSORVIK_BENCH=OFF)
fi
cmake "${args[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
