#!/bin/sh
# Builds the script front end's fuzz target (parse, scope pass, optimiser, print, reparse; JSON
# check) with clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# and runs it, seeded from the ES5 corpus and test262.
#   tests/script/fuzz/run_frontend.sh [SECONDS]   (from the repository root; default 60)
set -eu
seconds=${1:-60}
root=$(pwd)
out=$root/build/fuzz-script
mkdir -p "$out/frontend-corpus"
flags="-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$root"
clang++ $flags -o "$out/fuzz_frontend" tests/script/fuzz/FrontEndFuzz.cpp script/compiler/*.cpp script/core/*.cpp script/builtins/*.cpp \
  script/support/*.cpp base/UTF8.cpp base/Base64.cpp base/NumberConversion.cpp base/NumberFormat.cpp base/NumberParse.cpp
i=0
for f in /usr/share/javascript/underscore/underscore.js /usr/share/javascript/backbone/backbone.js; do
  [ -f "$f" ] && { printf '\000' > "$out/frontend-corpus/seed$i"; head -c 20000 "$f" >> "$out/frontend-corpus/seed$i"; }
  i=$((i + 1))
done
# test262 language tests (about 600, every tenth), sloppy and strict seeds.
t262=$root/../shared/test262/test/language
if [ -d "$t262" ]; then
  find "$t262" -name '*.js' ! -name '*_FIXTURE*' | sort | awk 'NR % 10 == 0' | while read -r f; do
    n=$(basename "$f" .js)
    { printf '\000'; head -c 8000 "$f"; } > "$out/frontend-corpus/t262-$n"
    { printf '\001'; head -c 8000 "$f"; } > "$out/frontend-corpus/t262s-$n"
  done
fi
printf ' [1, {"a": "\\u00e9"}]' > "$out/frontend-corpus/json"
cd "$out"
./fuzz_frontend -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 frontend-corpus
