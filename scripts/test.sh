#!/usr/bin/env bash
# Installs what is missing, builds the normal and the sanitizer trees and
# runs every test in both (the sanitizer tree skips the tests labelled slow).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
jobs="$(nproc)"

"$root/scripts/build.sh" normal
"$root/scripts/build.sh" asan

echo "== normal tree =="
(cd "$root/build/normal" && ctest -j "$jobs" --output-on-failure)

echo "== sanitizer tree (AddressSanitizer + UndefinedBehaviorSanitizer) =="
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
(cd "$root/build/asan" && ctest -j "$jobs" --output-on-failure -LE slow)
