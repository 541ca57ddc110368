#!/usr/bin/env bash
# The fuzz targets run longer than in CI (default 300 s each), printing the
# executions per target: throughput figures for the readers, and a deeper
# search whose corpus grows in build-fuzz/corpus from run to run.
#
#   bash bench/fuzz/fuzz_bench.sh [seconds per target] [target...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
seconds="${1:-300}"
shift || true
exec bash "$here/../../scripts/fuzz.sh" "$seconds" "$@"
