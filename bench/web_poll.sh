#!/usr/bin/env bash
# The polled replies of web_spectra_bench (Polled/<type>/<ms>) measured by
# an outside client: curl, one process and one connection per request,
# timed by curl's own time_total, the body thrown away.
#
#   bench/web_poll.sh [build dir] [SorvikWS program]
#
# Environment: PAUSES (ms, default "300 5000"), TYPES (default "1 0"),
# SORVIK_NAMESPACE and PORT (default: a namespace of this run, a free
# port).
#
# Starts the recorder stand-in and SorvikWS as the benchmark's noisy service
# (one segment of 1 000 000 samples, normalised), then per JSON type and
# pause alternates rounds: a block of GETs of the reply, a block of GETs of
# a static file of the reply's size from the same service, each GET after
# the pause. Prints, over the rounds, the median and minimum of the round's
# ratio (median reply / median file) and of the reply's and file's times.
set -euo pipefail
# -h, --help: the comment above, and nothing done.
case "${1:-}" in -h | --help) sed -n '2,/^set -e/{/^set -e/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;; esac

BUILD_DIR=${1:-build/normal}
BIN="$(cd "$BUILD_DIR" && pwd)/bin"
SERVICE=${2:-$BIN/SorvikWS}
PAUSES=${PAUSES:-"300 5000"}
TYPES=${TYPES:-"1 0"}
WANTED_PORT=${PORT:-0}
export SORVIK_NAMESPACE=${SORVIK_NAMESPACE:-"webpoll$$_$RANDOM"_}
command -v curl >/dev/null || { echo "curl is not installed" >&2; exit 1; }

WORK=$(mktemp -d)
. "$(dirname "$0")/lib/programs.sh"
trap 'stop_programs; rm -rf "$WORK"' EXIT
start_programs "$SERVICE" "$WANTED_PORT" --NbrSamples=1000000 --NbrSegments=1 --NbrBufs=2 --NbrWrites=2 \
  --NbrPeaks=3 --NbrWaveforms=3 --rate=0 --start
BASE="http://127.0.0.1:$PORT"

median() { sort -g | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
minimum() { sort -g | head -1; }

# Times of `count` GETs of `url`, each after `pause` seconds, one a line (ms).
block() {  # url count pause
  local i
  for ((i = 0; i < $2; i++)); do
    sleep "$3"
    curl -s -o /dev/null -w '%{time_total}\n' "$1" | awk '{print $1 * 1000}'
  done
}

printf '%-6s %6s %7s %9s %9s %9s %9s %9s %9s %9s\n' type ms rounds bytes ms_med ms_min file_med file_min \
  ratio_med ratio_min
for type in $TYPES; do
  url="$BASE/Sorvik?method=QxGetTofSpectrumFromShMem&p1=0&p2=0&p3=0&p4=true&p5=$type"
  bytes=$(curl -s "$url" | wc -c)
  head -c "$bytes" /dev/zero | tr '\0' 'A' >"$WORK/htdocs/static$bytes.txt"
  for pause_ms in $PAUSES; do
    # The benchmark's plan: about a minute and a half per figure.
    if [ "$pause_ms" -ge 1000 ]; then rounds=9 per=1; else rounds=13 per=5; fi
    pause=$(awk -v m="$pause_ms" 'BEGIN {print m / 1000}')
    : >"$WORK/replies" && : >"$WORK/files" && : >"$WORK/ratios"
    for ((r = 0; r < rounds; r++)); do
      block "$url" "$per" "$pause" >"$WORK/round_reply"
      block "$BASE/static$bytes.txt" "$per" "$pause" >"$WORK/round_file"
      cat "$WORK/round_reply" >>"$WORK/replies"
      cat "$WORK/round_file" >>"$WORK/files"
      awk -v a="$(median <"$WORK/round_reply")" -v b="$(median <"$WORK/round_file")" 'BEGIN {print a / b}' \
        >>"$WORK/ratios"
    done
    printf '%-6s %6s %7s %9s %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f\n' "$type" "$pause_ms" "$rounds" "$bytes" \
      "$(median <"$WORK/replies")" "$(minimum <"$WORK/replies")" "$(median <"$WORK/files")" \
      "$(minimum <"$WORK/files")" "$(median <"$WORK/ratios")" "$(minimum <"$WORK/ratios")"
  done
done
