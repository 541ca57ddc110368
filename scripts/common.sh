#!/usr/bin/env bash
# Shared by the set-up, run and test scripts.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
JOBS="${JOBS:-$(nproc)}"

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  nodejs npm
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev qt6-websockets-dev libqt6webenginecore6-bin
  libgl1-mesa-dri xvfb xauth x11-utils xdotool xdg-utils
  nlohmann-json3-dev libsqlite3-dev libspdlog-dev libfmt-dev libcurl4-openssl-dev libssl-dev libboost-dev
  libpulse-dev libxcb1-dev libx11-dev libx11-xcb-dev libxcb-keysyms1-dev libonig-dev libbrotli-dev libsodium-dev
  libxcb-randr0-dev libxcb-shm0-dev libpng-dev libjpeg62-turbo-dev zlib1g-dev openbox imagemagick
  libgtest-dev libgmock-dev libbenchmark-dev
  libsimdjson-dev libutf8proc-dev python3-onnx python3-numpy
  pulseaudio pulseaudio-utils espeak-ng sox minisign stress-ng
  clang-14 libclang-rt-14-dev llvm-14
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_packages() {
  local missing=()
  for p in "${APT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  # node and npm may come from elsewhere on a developer machine.
  if command -v node >/dev/null && command -v npm >/dev/null; then
    local filtered=()
    for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
    missing=("${filtered[@]+"${filtered[@]}"}")
  fi
  # CI starts from a fresh package list every time.
  if [ "${CI:-}" = "true" ] || [ "${#missing[@]}" -gt 0 ]; then
    echo "==> installing: ${missing[*]:-(none missing, refreshing)}"
    as_root apt-get update -qq
    if [ "${#missing[@]}" -gt 0 ]; then
      DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
  fi
}

install_node_modules() {
  local dir="$1"
  [ -f "$dir/package.json" ] || return 0
  if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    echo "==> npm ci in ${dir#$ROOT/}"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
}

build_ui() {
  install_node_modules "$ROOT/ui"
  if [ -f "$ROOT/ui/package.json" ]; then
    echo "==> building the front end"
    (cd "$ROOT/ui" && npm run build --silent)
  fi
}

build_native() {
  echo "==> building the application"
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD_DIR" -j "$JOBS"
}

# ONNX Runtime for the local embedding model: pinned, from the npm registry
# (Debian has no package of it); skipped when third_party/ already has it.
install_onnxruntime() {
  bash "$ROOT/scripts/fetch-onnxruntime.sh"
}

setup_all() {
  install_packages
  build_ui
  install_node_modules "$ROOT/tests/e2e"
  install_onnxruntime
  build_native
}
