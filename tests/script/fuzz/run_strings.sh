#!/bin/sh
# Builds the string and regular-expression built-ins fuzz target (pattern,
# flags, subject and replacement through RegExp, exec, replace, split and
# match in one instance) with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer and runs it.
#   tests/script/fuzz/run_strings.sh [SECONDS]   (from the repository root; default 60)
set -eu
seconds=${1:-60}
root=$(pwd)
out=$root/build/fuzz-script
mkdir -p "$out/strings-corpus"
flags="-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$root"
clang++ $flags -o "$out/fuzz_strings" tests/script/fuzz/StringRegExpFuzz.cpp script/compiler/*.cpp script/core/*.cpp \
  script/builtins/*.cpp script/support/*.cpp base/UTF8.cpp base/Base64.cpp base/NumberConversion.cpp base/NumberFormat.cpp \
  base/NumberParse.cpp
cd "$out"
printf '\001(a)|b*\000abcabb\000[$1$&$`$'"'"'$$$0$10]' > strings-corpus/seed1
printf '\015^\\s*$\000 a\n\n b\000-' > strings-corpus/seed2
printf '\031x*\000xx yy\000$' > strings-corpus/seed3
./fuzz_strings -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 strings-corpus
