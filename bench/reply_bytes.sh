#!/usr/bin/env bash
# Fingerprints of the API's spectrum replies as a client receives them, to
# show that a change to the reply path leaves every byte as it was:
#
#   bench/reply_bytes.sh [build dir] > before.txt   (old build)
#   bench/reply_bytes.sh [build dir] > after.txt    (new build)
#   diff before.txt after.txt
#
# Starts the recorder stand-in and SorvikWS in a namespace of their own, for
# several recorder sizes (one sample up to a million values), and GETs every
# spectrum method in each JSON type (0 to 3 and one not known), compact and
# formatted, uncompressed, gzip and deflate. One line per reply: the URL,
# the encoding, the body's length and SHA-256, and the head with the values
# that change from run to run (times and date) masked.
set -euo pipefail
# -h, --help: the comment above, and nothing done.
case "${1:-}" in -h | --help) sed -n '2,/^set -e/{/^set -e/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;; esac

BUILD_DIR=${1:-build/normal}
command -v curl >/dev/null || { echo "curl is not installed" >&2; exit 1; }
BIN="$(cd "$BUILD_DIR" && pwd)/bin"

WORK=$(mktemp -d)
export SORVIK_NAMESPACE="replybytes$$_"
. "$(dirname "$0")/lib/programs.sh"
trap 'stop_programs; rm -rf "$WORK"' EXIT

fingerprint() {  # query -> one line per encoding
  local query=$1 enc header
  for enc in none gzip deflate; do
    header=()
    [ "$enc" != none ] && header=(-H "Accept-Encoding: $enc")
    curl -s -D "$WORK/head" -o "$WORK/body" "${header[@]}" "http://127.0.0.1:$PORT/Sorvik?$query"
    printf '%s %s %s %s | %s\n' "$query" "$enc" "$(stat -c %s "$WORK/body")" \
      "$(sha256sum <"$WORK/body" | cut -c1-64)" \
      "$(sed -e 's/\r$//' -e 's/^\(X-[A-Za-z]*-Time: \).*/\1*/' -e 's/^Date: .*/Date: */' "$WORK/head" | paste -sd'|')"
  done
}

spectrum_queries() {  # every spectrum method in every JSON type
  local t
  for t in 0 1 2 3 7; do
    echo "method=QxGetSumSpectrumFromShMem&p1=false&p2=$t"
    echo "method=QxGetSumSpectrumFromShMem2&p1=true&p2=$t"
    echo "method=QxGetTofSpectrumFromShMem&p1=-1&p2=-1&p3=0&p4=false&p5=$t"
    echo "method=QxGetTofSpectrumFromShMem&p1=0&p2=0&p3=1&p4=true&p5=$t"
    echo "method=QxGetTofSpectrumFromShMem2&p1=-1&p2=-1&p3=1&p4=true&p5=$t"
    echo "method=QxGetStickSpectrumFromShMem&p1=0&p2=0&p3=0&p4=$t"
    echo "method=QxGetStickSpectrumFromShMem2&p1=-1&p2=-1&p3=1&p4=$t"
    echo "method=QxGetSpecXaxisFromShMem&p1=1&p2=0&p3=$t"
    echo "method=QxGetSpecXaxisFromShMem&p1=0&p2=100&p3=$t"
    echo "method=QxGetSegmentProfileFromShMem&p1=-1&p2=0&p3=$t"
    echo "method=QxGetSegmentProfileFromShMem2&p1=0&p2=1&p3=$t"
  done
  echo "method=QxGetTofSpectrumFromShMem&p1=0&p2=0&p3=0&p4=true&p5=0&JSON=pretty"
  echo "method=QxGetTofSpectrumFromShMem&p1=0&p2=0&p3=0&p4=true&p5=1&JSON=pretty"
  echo "method=QxGetTofSpectrumFromShMem&p1=0&p2=0&p3=0&p4=true&p5=2&JSON=pretty"
  echo "method=QxGetStickSpectrumFromShMem&p1=0&p2=0&p3=0&p4=3&JSON=pretty"
  echo "method=QxGetInterpSpecData&p1=1&p2=1&p3=0&p4=0&p5=50&p6=1&p7=200&p8=true"
  echo "method=QxGetPeakParameters&p1=-1"
  echo "method=WsGetCounts&p1=0&p2=%5B%5B10,20%5D,%5B30,45%5D%5D"
  echo "method=QxGetTofSpectrumFromShMem&p1=0&p2=0&p3=99&p4=false&p5=1"
  echo "method=QxGetTofSpectrumFromShMem&p1=0&p2=x&p3=0&p4=y&p5=1"
}

SIZES=(
  "--NbrSamples=1 --NbrSegments=1 --NbrPeaks=1"
  "--NbrSamples=7 --NbrSegments=2 --NbrPeaks=5"
  "--NbrSamples=20000 --NbrSegments=3 --NbrPeaks=50"
  "--NbrSamples=100000 --NbrSegments=10 --NbrPeaks=3"
  "--NbrSamples=1000000 --NbrSegments=1 --NbrPeaks=3 --NbrWaveforms=3"
)
for size in "${SIZES[@]}"; do
  # shellcheck disable=SC2086
  start_programs "$BIN/SorvikWS" 0 $size --rate=0 --start --NbrBufs=2 --NbrWrites=2 --SecondTof=1
  echo "# $size"
  spectrum_queries | while read -r query; do fingerprint "$query"; done
  stop_programs
done
