#!/bin/sh
# Builds the inflater, LZMA decoder and ZIP reader fuzz targets with clang's
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, and runs each
# for a while.
#   tests/base/fuzz/run.sh [SECONDS]   (from the repository root; default 60)
# Seeds come from make_seeds.py; crashes are left as crash-* files in
# build/fuzz. Keep an input that crashed as a named regression file next to
# the reader's tests.
set -eu
seconds=${1:-60}
root=$(pwd)
out=$root/build/fuzz
mkdir -p "$out"
flags="-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$root"
inflate="base/Inflater.cpp base/HuffmanTable.cpp base/Deflate.cpp"
zip="$inflate base/ArchiveZIP.cpp base/CRC32.cpp base/Stream.cpp base/ZIPShrink.cpp base/ZIPStreamDecoders.cpp"
clang++ $flags -o "$out/fuzz_inflate" tests/base/fuzz/InflateFuzz.cpp $inflate
clang++ $flags -o "$out/fuzz_lzma" tests/base/fuzz/LZMAFuzz.cpp base/LZMA.cpp base/Stream.cpp -llzma
clang++ $flags -o "$out/fuzz_archivezip" tests/base/fuzz/ArchiveZIPFuzz.cpp $zip

/usr/bin/python3 tests/base/fuzz/make_seeds.py "$out/seeds"
mkdir -p "$out/inflate-corpus" "$out/lzma-corpus" "$out/zip-corpus"
cd "$out"
./fuzz_inflate -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 inflate-corpus seeds/inflate
./fuzz_lzma -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 lzma-corpus seeds/lzma
./fuzz_archivezip -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 zip-corpus seeds/zip
