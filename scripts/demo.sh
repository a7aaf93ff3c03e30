#!/usr/bin/env bash
# Installs what is missing, builds, and runs the system against the recorder
# stand-in: the stand-in records synthetic spectra while the status client
# shows the recorder's live state through SorvikDll.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" normal
bin="$root/build/normal/bin"

export SORVIK_NAMESPACE="demo$$_"
fifo="$(mktemp -u)"
mkfifo "$fifo"
"$bin/sorvikrec-standin" --start --rate=5 < "$fifo" > /dev/null &
standin=$!
exec 3> "$fifo"
cleanup() {
  echo quit >&3 || true
  exec 3>&- || true
  wait "$standin" 2>/dev/null || true
  rm -f "$fifo" /dev/shm/"$SORVIK_NAMESPACE"*
}
trap cleanup EXIT

for _ in 1 2 3; do
  "$bin/sorvik-status" --wait 5000 || true
  sleep 1
done
