#!/bin/sh
# Builds a fuzz target of the platform layer with clang's libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs it for a while.
#   tests/platform/fuzz/run.sh [SECONDS] [image|elf]
# (from the repository root; default 60 seconds, the image decoders).
# Seeds: the pictures of the decoder tests, or small ELF programs built by
# gcc with and without debug information. Crashes are left as crash-* files
# in build/fuzz. Keep an input that crashed as a named regression file next
# to the module's tests.
set -eu
seconds=${1:-60}
target=${2:-image}
root=$(pwd)
out=$root/build/fuzz
mkdir -p "$out/image-corpus" "$out/elf-corpus"
flags="-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$root"
if [ "$target" = elf ]; then
  clang++ $flags -o "$out/fuzz_elf" tests/platform/fuzz/ExecutableImageFuzz.cpp platform/ExecutableImage.cpp \
    platform/SystemError.cpp
  printf 'int main(void) { return 0; }\n' > "$out/elf-seed.c"
  gcc -o "$out/elf-corpus/plain" "$out/elf-seed.c"
  gcc -g -o "$out/elf-corpus/debug" "$out/elf-seed.c"
  gcc -g -Wl,--emit-relocs -o "$out/elf-corpus/relocs" "$out/elf-seed.c"
  cd "$out"
  exec ./fuzz_elf -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=3072 elf-corpus
fi
clang++ $flags -o "$out/fuzz_imagecodec" tests/platform/fuzz/ImageCodecFuzz.cpp platform/ImageCodec.cpp \
  $(pkg-config --cflags --libs libpng) -ljpeg
/usr/bin/python3 tests/data/platform/make_codec_pictures.py "$out/image-corpus"
rm -f "$out/image-corpus/manifest.txt" "$out/image-corpus"/*.rgba
cd "$out"
./fuzz_imagecodec -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=3072 image-corpus
