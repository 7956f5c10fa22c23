#!/bin/sh
# Builds the regular-expression and text-conversion fuzz targets of the
# script engine's support libraries with clang's libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs each for a while.
#   tests/script/fuzz/run.sh [SECONDS]   (from the repository root; default 60)
# Crashes are left as crash-* files in build/fuzz-script.
set -eu
seconds=${1:-60}
root=$(pwd)
out=$root/build/fuzz-script
mkdir -p "$out"
flags="-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$root"
support="script/support/ZEVRAString.cpp script/support/ZEVRABlockPool.cpp script/support/ZEVRAStrings.cpp script/support/ZEVRAUnicode.cpp script/support/ZEVRAHashMap.cpp
  script/support/ZEVRARegExpCharClass.cpp script/support/ZEVRARegExpCompiler.cpp script/support/ZEVRARegExpMatcher.cpp
  script/support/ZEVRAErrors.cpp base/UTF8.cpp base/Base64.cpp"
clang++ $flags -o "$out/fuzz_regexp" tests/script/fuzz/RegExpFuzz.cpp $support
clang++ $flags -o "$out/fuzz_text" tests/script/fuzz/TextFuzz.cpp $support
mkdir -p "$out/regexp-corpus" "$out/text-corpus"
cd "$out"
printf '\002(a|b)*c[^x-z]\\1{2,3}?(?=q)\000abcabcq' > regexp-corpus/seed1
printf '\001^\\d+\\b$\000123 456' > regexp-corpus/seed2
printf '\377\376A\000' > text-corpus/seed1
printf '\030\007caf\303\251' > text-corpus/seed2
./fuzz_regexp -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 regexp-corpus
./fuzz_text -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 text-corpus
