# Sourced by the bench scripts: the recorder stand-in and a SorvikWS on
# loopback, in the namespace SORVIK_NAMESPACE, with their files in WORK.
# The caller sets BIN, WORK and SORVIK_NAMESPACE first.
RECORDER_PID=""
SERVICE_PID=""
PORT=""

# start_programs SERVICE PORT [recorder options...]
# Starts both with two buffers published and sets PORT to the port the
# service serves once it answers that the recorder runs (PORT 0: any free).
start_programs() {
  local service=$1 wanted=$2
  shift 2
  rm -f "$WORK/recorder.in" "$WORK/service.in"
  # Both programs run until their standard input closes; keep it open.
  mkfifo "$WORK/recorder.in" "$WORK/service.in"
  "$BIN/sorvikrec-standin" "$@" <"$WORK/recorder.in" >"$WORK/recorder.out" 2>&1 &
  RECORDER_PID=$!
  exec 7>"$WORK/recorder.in"
  for _ in $(seq 100); do grep -q "ok ready" "$WORK/recorder.out" && break; sleep 0.05; done
  echo "publish 2" >&7
  for _ in $(seq 100); do grep -q "ok publish" "$WORK/recorder.out" && break; sleep 0.05; done
  mkdir -p "$WORK/htdocs"
  "$service" "-p$wanted" "-d$WORK/htdocs" <"$WORK/service.in" >"$WORK/service.out" 2>&1 &
  SERVICE_PID=$!
  exec 8>"$WORK/service.in"
  PORT=""
  for _ in $(seq 200); do
    PORT=$(sed -n 's/^Web service running on port \([0-9]*\).*/\1/p' "$WORK/service.out")
    [ -n "$PORT" ] && break
    sleep 0.05
  done
  [ -n "$PORT" ] || { echo "SorvikWS did not start" >&2; cat "$WORK/service.out" >&2; exit 1; }
  for _ in $(seq 100); do
    curl -s "http://127.0.0.1:$PORT/Sorvik?method=QxSorvikRunning" | grep -q '"result":true' && break
    sleep 0.05
  done
}

stop_programs() {
  exec 7>&- 8>&- 2>/dev/null || true
  [ -n "$SERVICE_PID" ] && kill "$SERVICE_PID" 2>/dev/null || true
  [ -n "$RECORDER_PID" ] && kill "$RECORDER_PID" 2>/dev/null || true
  wait 2>/dev/null || true
  SERVICE_PID=""
  RECORDER_PID=""
  # Named events and mutexes outlive their processes; remove this run's.
  rm -f /dev/shm/"$SORVIK_NAMESPACE"*
}
