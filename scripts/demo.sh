#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: SorvikWS serving
# the acquisition interface of a stand-in recorder that records synthetic
# spectra, and the power supply of a stand-in networked device. Open the
# printed usage URL in a browser; end with Escape (at a terminal) or Ctrl-C.
#
# It runs in a namespace of its own and prints the line that lets programs
# in another terminal (sorvik-status, sorvik-vmu, the README's examples)
# reach its recorder.
#
# Settings: DEMO_PORT (default 8080), DEMO_SECONDS (stop by itself after
# that many seconds; default: run until ended), DEMO_BIN (run the programs
# of this folder as they are: no install, no build).
#
# When its SorvikWS cannot serve DEMO_PORT (another program listens there)
# it stops at once with the reason and a non-zero exit code; its requests
# go only to its own SorvikWS, once that says it serves.
set -euo pipefail
# -h, --help: the comment above, and nothing done.
case "${1:-}" in -h | --help) sed -n '2,/^set -e/{/^set -e/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;; esac
root="$(cd "$(dirname "$0")/.." && pwd)"
port="${DEMO_PORT:-8080}"

# port_listened_on PORT: whether a socket of this computer listens on TCP
# port PORT (any address), read from the kernel's tables so that nothing is
# sent to whoever listens there.
port_listened_on() {
  local hex
  hex="$(printf ':%04X' "$1")"
  # Local address in field 2, state in field 4 (0A: listening).
  awk -v port="$hex" 'FNR > 1 && $4 == "0A" && substr($2, length($2) - 4) == port { found = 1 } END { exit !found }' \
    /proc/net/tcp /proc/net/tcp6 2>/dev/null
}
if port_listened_on "$port"; then
  echo "The demo stops: port $port (DEMO_PORT) is in use by another program, so its SorvikWS cannot serve" >&2
  echo "there. End that program, or run the demo on a free port: DEMO_PORT=8081 $0" >&2
  exit 1
fi

if [ -n "${DEMO_BIN:-}" ]; then
  # Made absolute: the service starts from the demo's own folder.
  bin="$(cd "$DEMO_BIN" && pwd)"
else
  "$root/scripts/install-deps.sh"
  # Only what the demo runs and the two programs its namespace line is for;
  # the tests and benchmarks are left for scripts/test.sh.
  "$root/scripts/build.sh" normal SorvikWS SorvikDll QxToolDll sorvikrec-standin sorvikvmu-standin \
    sorvik-status sorvik-vmu
  bin="$root/build/normal/bin"
fi

export SORVIK_NAMESPACE="demo$$_"
work="$(mktemp -d)"
mkdir -p "$work/htdocs" "$work/upload"
fifo="$work/standin-input"
mkfifo "$fifo"
"$bin/sorvikrec-standin" --start --rate=5 < "$fifo" > /dev/null &
standin=$!
exec 3> "$fifo"

# The networked power supply's stand-in on a free port; it says which once
# it serves ("ok ready port=N").
vmufifo="$work/vmu-input"
mkfifo "$vmufifo"
"$bin/sorvikvmu-standin" --port=0 < "$vmufifo" > "$work/vmu-output" &
vmu=$!
exec 4> "$vmufifo"
cleanup() {
  # Ctrl-C at the terminal may have ended the stand-ins already: telling
  # them to quit must not end the clean-up with SIGPIPE.
  trap '' PIPE
  echo quit >&3 2>/dev/null || true
  echo quit >&4 2>/dev/null || true
  exec 3>&- 4>&- || true
  wait "$standin" "$vmu" 2>/dev/null || true
  rm -rf "$work" /dev/shm/"$SORVIK_NAMESPACE"*
}
trap cleanup EXIT
vmuport=""
for _ in $(seq 1 100); do
  vmuport="$(sed -n 's/^ok ready port=\([0-9][0-9]*\)$/\1/p' "$work/vmu-output")"
  [ -n "$vmuport" ] && break
  sleep 0.1
done
if [ -z "$vmuport" ]; then
  echo "the power-supply stand-in did not start" >&2
  exit 1
fi

# SorvikWS's console goes through tee into this file too: the requests below
# wait for its line that it serves, so they reach the demo's own service and
# never another program that holds the port.
console="$work/sorvikws-console"
: > "$console"

# A few requests once the service answers, to show it working.
(
  until grep -q '^Web service running on port' "$console"; do sleep 0.1; done
  echo
  echo "The demo's recorder runs in the namespace $SORVIK_NAMESPACE; other terminals reach it after:"
  echo "export SORVIK_NAMESPACE=$SORVIK_NAMESPACE"
  url="http://127.0.0.1:$port/Sorvik"
  echo
  for q in "method=QxSorvikRunning" "method=QxDaqActive" "method=QxGetDllVersion" \
           "method=QxGetSumSpectrumFromShMem&p1=false&p2=0" \
           "method=QxVmuConnect2&p1=127.0.0.1:$vmuport&p2=1" "method=QxVmuGetModuleCodes" \
           "method=QxVmuGetMonitorValue&p1=20"; do
    echo "GET $url?$q"
    curl -s "$url?$q" | cut -c1-200
    echo
  done
  echo
  echo "Usage page: http://localhost:$port/Sorvik"
  echo
  echo "The demo's recorder lives in the namespace $SORVIK_NAMESPACE. To reach it from another"
  echo "terminal (sorvik-status, sorvik-vmu, the README's examples), paste this line there first:"
  echo
  echo "export SORVIK_NAMESPACE=$SORVIK_NAMESPACE"
  echo
) &
probe=$!

cd "$work"
# tee -i: Ctrl-C at the terminal must leave the console's last lines shown.
set +e
if [ -n "${DEMO_SECONDS:-}" ]; then
  # No console keys: standard input is not the terminal here.
  timeout --preserve-status --signal=TERM "$DEMO_SECONDS" "$bin/SorvikWS" "-p$port" -dhtdocs -uupload < /dev/null |
    tee -i "$console"
else
  "$bin/SorvikWS" "-p$port" -dhtdocs -uupload | tee -i "$console"
fi
status=${PIPESTATUS[0]}
set -e
# Whatever the requests still had to do, the service they were for is gone.
kill "$probe" 2>/dev/null || true
wait "$probe" 2>/dev/null || true
if ! grep -q '^Web service running on port' "$console"; then
  echo "The demo stops: its SorvikWS did not start on port $port (exit code $status; the reason is above)." >&2
  exit $((status == 0 ? 1 : status))
fi
exit "$status"
