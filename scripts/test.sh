#!/usr/bin/env bash
# Installs what is missing, builds the normal and the sanitizer trees and
# runs every test in both (the sanitizer tree skips the tests labelled slow).
# Both trees are always built and tested, so a failure in one cannot hide
# the other's result; a summary line per tree ends the output, and the exit
# status is non-zero when either tree failed. A failed tree's line also
# gives the machine's load averages and core count, so a reader can tell a
# starved machine from a fault.
set -euo pipefail
# -h, --help: the comment above, and nothing done.
case "${1:-}" in -h | --help) sed -n '2,/^set -e/{/^set -e/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;; esac
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
jobs="$(nproc)"

declare -A summary
failed=0

# "load average 1/5/15 min: a b c on N cores" at the time of the call.
machine_load() {
  local one five fifteen rest
  read -r one five fifteen rest </proc/loadavg
  echo "load average 1/5/15 min: $one $five $fifteen on $(nproc) cores"
}

# run_tree NAME TITLE [ctest arguments...]: builds build/NAME and runs its
# tests; records one summary line and never stops the script.
run_tree() {
  local name="$1" title="$2"
  shift 2
  local dir="$root/build/$name" log status start
  log="$(mktemp)"
  start=$SECONDS
  echo "== $title =="
  if ! "$root/scripts/build.sh" "$name"; then
    summary[$name]="$title: BUILD FAILED"
    failed=1
    rm -f "$log"
    return
  fi
  rm -f "$dir/Testing/Temporary/LastTestsFailed.log"
  set +e
  (cd "$dir" && ctest -j "$jobs" --output-on-failure "$@") 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  set -e
  [ "$status" -eq 0 ] || echo "$title failed; $(machine_load)"
  local counts
  counts="$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1 || true)"
  if [ "$status" -eq 0 ]; then
    summary[$name]="$title: passed ($counts; $((SECONDS - start)) s)"
  else
    failed=1
    local names=""
    if [ -f "$dir/Testing/Temporary/LastTestsFailed.log" ]; then
      names="$(cut -d: -f2- "$dir/Testing/Temporary/LastTestsFailed.log" | paste -sd' ' -)"
    fi
    summary[$name]="$title: FAILED (${counts:-ctest exit status $status}; $((SECONDS - start)) s; $(machine_load)): $names"
  fi
  rm -f "$log"
}

run_tree normal "normal tree"

ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  run_tree asan "sanitizer tree (AddressSanitizer + UndefinedBehaviorSanitizer)" -LE slow

echo
echo "== summary =="
echo "${summary[normal]}"
echo "${summary[asan]}"
exit "$failed"
