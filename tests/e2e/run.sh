#!/usr/bin/env bash
# Runs the end-to-end suite against the built app; skipped (77) until
# `npm ci` has installed puppeteer-core here.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ ! -d "$here/node_modules/puppeteer-core" ]; then
  echo "e2e: node_modules missing (run npm ci in tests/e2e); skipping"
  exit 77
fi
cd "$here"
exec node --test --test-concurrency=1 tests/
