#!/bin/sh
# Builds the TrueType engine's fuzz target with clang's libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs it for a while.
#   tests/vector/fuzz/run_truetype.sh [SECONDS]   (from the repository root; default 60)
# Seeds: the synthetic fonts of make_test_fonts.py and small subsets of
# DejaVu Sans and Liberation Sans. Crashes are left as crash-* files in
# build/fuzz.
set -eu
seconds=${1:-60}
root=$(pwd)
out=$root/build/fuzz
mkdir -p "$out/ttf-seeds" "$out/ttf-corpus"
flags="-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$root"
clang++ $flags -o "$out/fuzz_truetype" tests/vector/fuzz/TrueTypeFontFuzz.cpp vector/TrueTypeFont.cpp \
  vector/TrueTypeFontGlyphs.cpp vector/TrueTypeFontByteCodeInterpreter.cpp vector/UCS4.cpp base/UTF8.cpp
/usr/bin/python3 tests/data/vector/make_test_fonts.py "$out/ttf-seeds"
rm -f "$out/ttf-seeds"/*.txt
for f in /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf /usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf; do
  /usr/bin/python3 -m fontTools.subset "$f" --text="AVa0o" --output-file="$out/ttf-seeds/$(basename "$f" .ttf)-subset.ttf"
done
cd "$out"
./fuzz_truetype -max_total_time="$seconds" -max_len=131072 -rss_limit_mb=2048 ttf-corpus ttf-seeds
