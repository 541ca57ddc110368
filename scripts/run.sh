#!/usr/bin/env bash
# Installs what is missing, builds what changed (the app only) and starts the app.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
setup_app
# Chromium's sandbox cannot run as root; a root session gets a warning and runs without it.
if [ "$(id -u)" -eq 0 ] && [ -z "${QTWEBENGINE_DISABLE_SANDBOX:-}" ]; then
  echo "warning: running as root, so the web view sandbox is turned off for this run" >&2
  export QTWEBENGINE_DISABLE_SANDBOX=1
  export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-} --no-sandbox"
fi
exec "$BUILD_DIR/src/shell/quorvel" "$@"
