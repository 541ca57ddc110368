#!/usr/bin/env bash
# Sets up everything and runs every test: C++ unit and integration tests,
# front-end tests and the end-to-end tests on the real app.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
setup_all

ARTIFACTS="${ARTIFACTS:-$ROOT/build/test-artifacts}"
mkdir -p "$ARTIFACTS"
cleanup() {
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
  [ -n "${STARTED_PULSE:-}" ] && pulseaudio --kill 2>/dev/null || true
}
trap cleanup EXIT

# A virtual display for the real windows and the global-shortcut tests.
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  for n in 99 98 97 96; do
    if [ ! -e "/tmp/.X11-unix/X$n" ]; then
      Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >"$ARTIFACTS/xvfb.log" 2>&1 &
      XVFB_PID=$!
      export DISPLAY=":$n"
      break
    fi
  done
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi

# A PulseAudio server whose default output is a null sink, so the tests can
# play speech into it and capture it back.
if ! pactl info >/dev/null 2>&1; then
  pulseaudio -D --exit-idle-time=-1 --log-target=file:"$ARTIFACTS/pulseaudio.log" 2>/dev/null || true
  STARTED_PULSE=1
  for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
fi
if pactl info >/dev/null 2>&1; then
  pactl list short sinks | grep -q callsink || pactl load-module module-null-sink sink_name=callsink >/dev/null
  pactl set-default-sink callsink
fi

status=0
echo "==> C++ tests"
(cd "$BUILD_DIR" && ctest --output-on-failure -j "$JOBS" --timeout 600) || status=1

if [ -f "$ROOT/ui/package.json" ]; then
  echo "==> front-end tests"
  (cd "$ROOT/ui" && npx vitest run) || status=1
fi

# The readers of outside input under a fuzzer with AddressSanitizer and UBSan,
# about 20 s each (FUZZ_SECONDS); a crash fails the run.
echo "==> fuzzing"
ARTIFACTS="$ARTIFACTS/fuzz" bash "$ROOT/scripts/fuzz.sh" "${FUZZ_SECONDS:-20}" || status=1

exit $status
