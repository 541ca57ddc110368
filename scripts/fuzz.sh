#!/usr/bin/env bash
# Builds the fuzz targets (tests/fuzz) with clang, AddressSanitizer and UBSan
# in a build folder of their own, and runs each for a bounded time from its
# seeds. A crash, a sanitizer report or a broken invariant fails the run; the
# input that did it is kept in $ARTIFACTS. Prints the executions per target.
#
#   bash scripts/fuzz.sh [seconds per target] [target...]
#
# Needs clang-14 and its runtimes (APT_PACKAGES); set FUZZ_BUILD_DIR to move
# the build folder (default build-fuzz).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

SECONDS_EACH="${1:-20}"
shift || true
FUZZ_BUILD_DIR="${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
ARTIFACTS="${ARTIFACTS:-$FUZZ_BUILD_DIR/artifacts}"
mkdir -p "$ARTIFACTS"

# Run on its own (not from test.sh), the compiler may still be missing.
command -v clang++-14 >/dev/null || install_packages

echo "==> building the fuzz targets (clang, ASan + UBSan) in ${FUZZ_BUILD_DIR#$ROOT/}"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# -O1 with assertions on: quicker to build than -O2, and an assertion that
# fails is a finding like any other.
cmake -S "$ROOT" -B "$FUZZ_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 "${launcher[@]}" \
  -DQUORVEL_BUILD_FUZZ=ON -DQUORVEL_BUILD_SHELL=OFF -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$FUZZ_BUILD_DIR" --target fuzz_targets -j "$JOBS"

targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for bin in "$FUZZ_BUILD_DIR"/tests/fuzz/fuzz_*; do
    [ -x "$bin" ] && targets+=("$(basename "$bin")")
  done
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
if command -v llvm-symbolizer-14 >/dev/null; then export ASAN_SYMBOLIZER_PATH="$(command -v llvm-symbolizer-14)"; fi

status=0
summary=()
for target in "${targets[@]}"; do
  bin="$FUZZ_BUILD_DIR/tests/fuzz/$target"
  seeds="$ROOT/tests/fuzz/corpus/$target"
  work="$FUZZ_BUILD_DIR/corpus/$target"  # grows from run to run on one machine
  log="$ARTIFACTS/$target.log"
  mkdir -p "$work"
  echo "==> fuzzing $target for ${SECONDS_EACH} s"
  # -timeout: one input that runs longer than this counts as a hang.
  if "$bin" -max_total_time="$SECONDS_EACH" -timeout=25 -rss_limit_mb=2560 -print_final_stats=1 \
       -artifact_prefix="$ARTIFACTS/$target-" "$work" "$seeds" >"$log" 2>&1; then
    result="ok"
  else
    result="FAILED"
    status=1
    tail -n 60 "$log"
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  summary+=("$(printf '%-22s %-6s %12s executions %10s per second' "$target" "$result" "${runs:-0}" "${rate:-0}")")
done

echo "==> fuzzing summary (${SECONDS_EACH} s per target)"
printf '%s\n' "${summary[@]}"
exit $status
