#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for the given seconds on its
# committed corpus, then reports executions, coverage and findings per target.
#
#   scripts/fuzz.sh [seconds] [target...]     (default: 600 s, every target)
#
# FUZZ_BUILD_DIR  build folder (build/fuzz)
# FUZZ_JOBS       targets fuzzed at once, one process each (3)
#
# New inputs go to <build>/work/<target>/corpus, inputs that fail to
# <build>/work/<target>/findings, the log to <build>/work/<target>/fuzz.log;
# the committed corpus is only read. Exits 1 when a target found anything
# in this run.
set -euo pipefail
# -h, --help: the comment above, and nothing done.
case "${1:-}" in -h | --help) sed -n '2,/^set -e/{/^set -e/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;; esac
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-600}"
shift || true
build="${FUZZ_BUILD_DIR:-$root/build/fuzz}"
jobs="${FUZZ_JOBS:-3}"

"$root/scripts/install-deps.sh" fuzz

if [ "$#" -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for source in "$root"/fuzz/*_fuzz.cpp; do
    name="$(basename "$source" _fuzz.cpp)"
    targets+=("$name")
  done
fi

CC=clang-14 CXX=clang++-14 cmake -G Ninja -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSORVIK_FUZZ=ON -DSORVIK_SANITIZE=ON -DSORVIK_TESTS=OFF -DSORVIK_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]/%/_fuzz}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

run_target() {
  local name="$1"
  local work="$build/work/$name"
  mkdir -p "$work/corpus" "$work/findings"
  local dict=()
  if [ -f "$root/fuzz/dict/$name.dict" ]; then dict=("-dict=$root/fuzz/dict/$name.dict"); fi
  # From its own folder, so nothing the fuzzer writes lands in the tree.
  (cd "$work" && "$build/bin/${name}_fuzz" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/findings/" "${dict[@]}" \
    "$work/corpus" "$root/fuzz/corpus/$name" >"$work/fuzz.log" 2>&1) || true
}

# Findings of earlier runs stay where they are; only newer ones count.
mkdir -p "$build/work"
stamp="$build/work/.started"
touch "$stamp"
echo "fuzzing ${#targets[@]} targets for $seconds s each, $jobs at a time"
running=0
for name in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  run_target "$name" &
  running=$((running + 1))
done
wait

status=0
printf '%-18s %12s %8s %8s %s\n' target executions cov ft findings
for name in "${targets[@]}"; do
  work="$build/work/$name"
  execs="$(grep -o 'number_of_executed_units: [0-9]*' "$work/fuzz.log" | tail -1 | grep -o '[0-9]*$' || true)"
  coverage="$(grep -o 'cov: [0-9]* ft: [0-9]*' "$work/fuzz.log" | tail -1 || true)"
  cov="$(echo "$coverage" | awk '{print $2}')"
  ft="$(echo "$coverage" | awk '{print $4}')"
  findings="$(find "$work/findings" -type f -newer "$stamp" | wc -l)"
  printf '%-18s %12s %8s %8s %s\n' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$findings"
  if [ "$findings" -gt 0 ] || [ -z "$execs" ]; then status=1; fi
done
exit "$status"
