#!/usr/bin/env bash
# Configures and builds one tree: scripts/build.sh [normal|asan] [target...]
# With targets, builds only those (and what they need).
set -euo pipefail
# -h, --help: the comment above, and nothing done.
case "${1:-}" in -h | --help) sed -n '2,/^set -e/{/^set -e/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;; esac
root="$(cd "$(dirname "$0")/.." && pwd)"
kind="${1:-normal}"
shift || true
dir="$root/build/$kind"
# Line tables only: enough for the sanitizers' and debuggers' stack traces,
# and full debug info of the template-heavy tests costs a third more build.
args=(-G Ninja -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
if [ "$kind" = "asan" ]; then
  args+=(-DSORVIK_SANITIZE=ON -DSORVIK_BENCH=OFF)
fi
cmake "${args[@]}" >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
