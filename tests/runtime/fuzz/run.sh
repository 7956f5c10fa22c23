#!/bin/sh
# Builds the glTF renderer's fuzz target (load + upload + one frame on a
# headless Mesa context) with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs it for a while.
#   tests/runtime/fuzz/run.sh [SECONDS]   (from the repository root; default 60)
# Seeds: the sample models beside the checkout and the generated fixtures of
# the renderer's tests; crashes are left as crash-* files in build/fuzz.
set -eu
seconds=${1:-60}
root=$(pwd)
out=$root/build/fuzz
mkdir -p "$out/gltfgl-corpus"
flags="-std=c++20 -g -O1 -mcx16 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$root
  $(pkg-config --cflags epoxy libpng)"
sources="base/*.cpp platform/Files.cpp platform/FilesRead.cpp platform/SignalCleanup.cpp platform/SystemError.cpp platform/HeadlessGL.cpp platform/ImageCodec.cpp
  platform/SharedLibrary.cpp assets/DoubleText.cpp assets/Nodrel.cpp assets/Scenova*.cpp runtime/ImageDecoding.cpp
  runtime/UnitOpenGLShader.cpp runtime/UnitOpenGLShadingShader.cpp runtime/UnitOpenGLShadowMap*.cpp
  runtime/UnitGLTFOpenGL*.cpp"
# shellcheck disable=SC2086
clang++ $flags -o "$out/fuzz_gltfgl" tests/runtime/fuzz/GLTFOpenGLFuzz.cpp $sources \
  $(pkg-config --libs epoxy egl libpng) -ljpeg -lz -llzma -ldl -lpthread
shared=""
d=$root
while [ "$d" != "/" ]; do
  if [ -d "$d/shared/data/gltf" ]; then shared="$d/shared/data/gltf"; break; fi
  d=$(dirname "$d")
done
[ -n "$shared" ] || shared=/work/shared/data/gltf
cp "$shared"/*.gltf "$out/gltfgl-corpus/" 2>/dev/null || true
/usr/bin/python3 tests/data/runtime/gltf_fixtures.py "$out/gltfgl-corpus" >/dev/null
rm -f "$out/gltfgl-corpus/hostile_budget.glb"
"$out/fuzz_gltfgl" -max_total_time="$seconds" -rss_limit_mb=4096 -max_len=65536 "$out/gltfgl-corpus"
