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
  # One query for the whole list; a package is there when dpkg says "install ok installed".
  local installed missing=()
  installed=" $(dpkg-query -W -f='${Package} ${Status}\n' "${APT_PACKAGES[@]}" 2>/dev/null |
    awk '$2 == "install" && $3 == "ok" && $4 == "installed" { printf "%s ", $1 }' || true)"
  for p in "${APT_PACKAGES[@]}"; do
    [[ "$installed" == *" $p "* ]] || missing+=("$p")
  done
  # node and npm may come from elsewhere on a developer machine.
  if command -v node >/dev/null && command -v npm >/dev/null; then
    local filtered=()
    for p in "${missing[@]+"${missing[@]}"}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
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

# A digest of everything the front-end build reads: sources, static files,
# the entry page, the configurations and the lock file.
ui_sources_digest() {
  (
    cd "$ROOT/ui"
    {
      find src public -type f -print0 2>/dev/null
      find . -maxdepth 1 -type f \( -name 'index.html' -o -name '*.json' -o -name '*.config.*' \) -print0
    } | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1
  )
}

# Builds the front end unless ui/dist was built from exactly these sources.
# An untouched ui/dist keeps its file times, so the asset table is not
# generated again and the app is not relinked.
build_ui() {
  install_node_modules "$ROOT/ui"
  [ -f "$ROOT/ui/package.json" ] || return 0
  local stamp="$ROOT/ui/node_modules/.quorvel-dist-digest" digest
  digest="$(ui_sources_digest)"
  if [ -f "$ROOT/ui/dist/index.html" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$digest" ]; then
    return 0
  fi
  echo "==> building the front end"
  (cd "$ROOT/ui" && npm run build --silent)
  echo "$digest" >"$stamp"
}

# Configured once; afterwards the build itself re-runs CMake when a CMakeLists changes.
configure_native() {
  if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
}

# The application alone: no tests, no benchmarks.
build_app() {
  configure_native
  echo "==> building the application"
  cmake --build "$BUILD_DIR" -j "$JOBS" --target quorvel
}

# The application, every test and every benchmark.
build_native() {
  configure_native
  echo "==> building the application, the tests and the benchmarks"
  cmake --build "$BUILD_DIR" -j "$JOBS"
}

# ONNX Runtime for the local embedding model: pinned, from the npm registry
# (Debian has no package of it); skipped when third_party/ already has it.
install_onnxruntime() {
  bash "$ROOT/scripts/fetch-onnxruntime.sh"
}

# What the run command needs.
setup_app() {
  install_packages
  build_ui
  install_onnxruntime
  build_app
}

# What the test command needs.
setup_all() {
  install_packages
  build_ui
  install_node_modules "$ROOT/tests/e2e"
  install_onnxruntime
  build_native
}
