#!/bin/sh
# Builds the PNG/JPEG decoder fuzz target with clang's libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs it for a while.
#   tests/platform/fuzz/run.sh [SECONDS]   (from the repository root; default 60)
# Seeds are the pictures of the decoder tests; crashes are left as crash-*
# files in build/fuzz. Keep an input that crashed as a named regression file
# next to the decoder's tests.
set -eu
seconds=${1:-60}
root=$(pwd)
out=$root/build/fuzz
mkdir -p "$out/image-corpus"
flags="-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$root"
clang++ $flags -o "$out/fuzz_imagecodec" tests/platform/fuzz/ImageCodecFuzz.cpp platform/ImageCodec.cpp \
  $(pkg-config --cflags --libs libpng) -ljpeg
/usr/bin/python3 tests/data/platform/make_codec_pictures.py "$out/image-corpus"
rm -f "$out/image-corpus/manifest.txt" "$out/image-corpus"/*.rgba
cd "$out"
./fuzz_imagecodec -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=3072 image-corpus
