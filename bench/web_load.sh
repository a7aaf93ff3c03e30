#!/usr/bin/env bash
# Load run of SorvikWS's JSON API against CivetWeb serving a static file of
# the same size, on loopback, with wrk (Debian package wrk).
#
#   bench/web_load.sh [build dir] [seconds per run] [connections] [threads]
#
# Starts the recorder stand-in and SorvikWS in a namespace of their own, then
# loads four URLs for the given time each: QxGetDllVersion, a static file of
# the size of its reply, QxGetDescriptor with gzip, and a static file of the
# size of that compressed reply. Prints requests per second of each and the
# ratio API / static file.
set -euo pipefail
# -h, --help: the comment above, and nothing done.
case "${1:-}" in -h | --help) sed -n '2,/^set -e/{/^set -e/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;; esac

BUILD_DIR=${1:-build/normal}
SECONDS_PER_RUN=${2:-5}
CONNECTIONS=${3:-16}
THREADS=${4:-4}

command -v wrk >/dev/null || { echo "wrk is not installed (Debian package wrk)" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is not installed" >&2; exit 1; }
BIN="$(cd "$BUILD_DIR" && pwd)/bin"

WORK=$(mktemp -d)
export SORVIK_NAMESPACE="webload$$_"
. "$(dirname "$0")/lib/programs.sh"
trap 'stop_programs; rm -rf "$WORK"' EXIT
start_programs "$BIN/SorvikWS" 0
BASE="http://127.0.0.1:$PORT"

# Static files of the sizes of the two API replies.
VERSION_SIZE=$(curl -s "$BASE/Sorvik?method=QxGetDllVersion" | wc -c)
DESCRIPTOR_GZIP_SIZE=$(curl -s -H 'Accept-Encoding: gzip' "$BASE/Sorvik?method=QxGetDescriptor" | wc -c)
DESCRIPTOR_SIZE=$(curl -s "$BASE/Sorvik?method=QxGetDescriptor" | wc -c)
head -c "$VERSION_SIZE" /dev/urandom >"$WORK/htdocs/version.bin"
head -c "$DESCRIPTOR_GZIP_SIZE" /dev/urandom >"$WORK/htdocs/descriptor.bin"

rate() {  # url [header] -> requests per second
  local out
  if [ $# -gt 1 ]; then
    out=$(wrk -t"$THREADS" -c"$CONNECTIONS" -d"${SECONDS_PER_RUN}s" -H "$2" "$1")
  else
    out=$(wrk -t"$THREADS" -c"$CONNECTIONS" -d"${SECONDS_PER_RUN}s" "$1")
  fi
  echo "$out" | awk '/^Requests\/sec:/ {print $2}'
}

API_VERSION=$(rate "$BASE/Sorvik?method=QxGetDllVersion")
STATIC_VERSION=$(rate "$BASE/version.bin")
API_DESCRIPTOR=$(rate "$BASE/Sorvik?method=QxGetDescriptor" "Accept-Encoding: gzip")
STATIC_DESCRIPTOR=$(rate "$BASE/descriptor.bin" "Accept-Encoding: gzip")

printf '%-34s %10s %12s\n' "request" "bytes" "requests/s"
printf '%-34s %10s %12s\n' "QxGetDllVersion" "$VERSION_SIZE" "$API_VERSION"
printf '%-34s %10s %12s\n' "static file (same size)" "$VERSION_SIZE" "$STATIC_VERSION"
printf '%-34s %10s %12s\n' "QxGetDescriptor, gzip" "$DESCRIPTOR_GZIP_SIZE" "$API_DESCRIPTOR"
printf '%-34s %10s %12s\n' "static file (same size)" "$DESCRIPTOR_GZIP_SIZE" "$STATIC_DESCRIPTOR"
echo "QxGetDescriptor uncompressed: $DESCRIPTOR_SIZE bytes"
awk -v a="$API_VERSION" -v s="$STATIC_VERSION" 'BEGIN { printf "ratio QxGetDllVersion / static: %.2f\n", a / s }'
awk -v a="$API_DESCRIPTOR" -v s="$STATIC_DESCRIPTOR" 'BEGIN { printf "ratio QxGetDescriptor (gzip) / static: %.2f\n", a / s }'
