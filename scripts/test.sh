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

# Every benchmark once at a small size: the figures are not judged, but a
# benchmark that no longer builds or runs fails here instead of rotting.
echo "==> benchmarks (small size)"
run_bench() {
  echo "--> $*"
  QUORVEL_BENCH_SMALL=1 BENCH_CALLS=200 BENCH_EVENTS=200 BENCH_RUNS=2 BENCH_PIECES=100 BENCH_ANSWER_BYTES=2000 \
    BENCH_PIECE_DELAYS_MS=1 BENCH_CONDITIONS=clean BENCH_PRESETS=normal timeout 600 "$@"
}
for bench in database/database_bench managed_api/managed_api_bench api/api_bench speaker/speaker_bench \
             shortcuts/shortcuts_mover_bench rag/rag_bench capture/capture_bench; do
  if [ -x "$BUILD_DIR/bench/$bench" ]; then
    run_bench "$BUILD_DIR/bench/$bench" || { echo "benchmark $bench failed"; status=1; }
  fi
done
for target in bench_shell bench_chats bench_wiki bench_interview bench_speech; do
  run_bench cmake --build "$BUILD_DIR" --target "$target" || { echo "benchmark $target failed"; status=1; }
done
# The readers of outside input under a fuzzer with AddressSanitizer and UBSan,
# about 20 s each (FUZZ_SECONDS); a crash fails the run.
echo "==> fuzzing"
ARTIFACTS="$ARTIFACTS/fuzz" bash "$ROOT/scripts/fuzz.sh" "${FUZZ_SECONDS:-20}" || status=1

# The reasons of the failures last, where a reader of a long log looks first:
# the failed tests' names, each failed end-to-end case with its error, and
# each failed C++ check.
if [ "$status" -ne 0 ]; then
  echo "==> failures"
  cat "$BUILD_DIR/Testing/Temporary/LastTestsFailed.log" 2>/dev/null || true
  awk '
    /^[[:space:]]*not ok / { keep = 1; lines = 0; depth = match($0, /[^ ]/) }
    keep {
      print
      lines += 1
      if (lines >= 60 || (lines > 1 && match($0, /[^ ]/) <= depth + 2 && $0 ~ /^[[:space:]]*\.\.\.$/)) keep = 0
    }
  ' "$BUILD_DIR/Testing/Temporary/LastTest.log" 2>/dev/null | head -n 400 || true
  grep -A 8 -E ': Failure$' "$BUILD_DIR/Testing/Temporary/LastTest.log" 2>/dev/null | head -n 200 || true
fi

exit $status
