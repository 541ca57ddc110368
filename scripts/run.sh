#!/usr/bin/env bash
# Sets up everything and starts the app.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
setup_all
exec "$BUILD_DIR/src/shell/quorvel" "$@"
