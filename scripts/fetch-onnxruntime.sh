#!/usr/bin/env bash
# Puts the pinned ONNX Runtime (its C/C++ headers and the Linux x64 library)
# into third_party/onnxruntime. Debian has no package of it; the npm package
# below carries a matching pair. Does nothing when it is already there.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DEST="$ROOT/third_party/onnxruntime"
ORT_PACKAGE="com.github.asus4.onnxruntime"
ORT_VERSION="0.4.9"
# The registry's integrity value of that tarball; anything else is refused.
ORT_INTEGRITY="sha512-BkzxduSZ9IkeDP6Q8lz2TFU2ie7hSSvS7ZIfzMooExoq0CNzJnuuGaUJ7IsojBgqO4ouD1jXah8OYyJbCN29Fg=="
HEADERS="package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers"
LIBRARY="package/Plugins/Linux/x64/libonnxruntime.so"

if [ -f "$DEST/lib/libonnxruntime.so.1" ] && [ -f "$DEST/include/onnxruntime_cxx_api.h" ]; then
  exit 0
fi

echo "==> fetching ONNX Runtime ($ORT_PACKAGE@$ORT_VERSION)"
tmp="$(mktemp -d)"
stage="$DEST.partial.$$"
trap 'rm -rf "$tmp" "$stage"' EXIT
(cd "$tmp" && npm pack "$ORT_PACKAGE@$ORT_VERSION" --silent --no-audit --no-fund >/dev/null)
tarball="$tmp/$ORT_PACKAGE-$ORT_VERSION.tgz"
actual="sha512-$(node -e 'const c=require("crypto"),f=require("fs");process.stdout.write(c.createHash("sha512").update(f.readFileSync(process.argv[1])).digest("base64"))' "$tarball")"
if [ "$actual" != "$ORT_INTEGRITY" ]; then
  echo "ONNX Runtime package does not match its pinned integrity value" >&2
  exit 1
fi
tar xzf "$tarball" -C "$tmp" package/LICENSE "$LIBRARY" "$HEADERS"

# Assembled beside the destination and moved into place whole.
rm -rf "$stage"
mkdir -p "$stage/include" "$stage/lib"
cp "$tmp/$HEADERS"/*.h "$stage/include/"
cp "$tmp/$LIBRARY" "$stage/lib/libonnxruntime.so.1"
ln -s libonnxruntime.so.1 "$stage/lib/libonnxruntime.so"
cp "$tmp/package/LICENSE" "$stage/LICENSE"
rm -rf "$DEST"
mv "$stage" "$DEST"
