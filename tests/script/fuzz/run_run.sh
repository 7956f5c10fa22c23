#!/bin/sh
# Builds the script-run fuzz target (compile, run, collect; JSON evaluation)
# with clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer and
# runs it, seeded from test262, the differential programs and the kept
# regression inputs of tests/script/fuzz/run-corpus (replayed by the test
# ZEVRARun.FuzzRegressionInputs; keep an input that crashed there).
#   tests/script/fuzz/run_run.sh [SECONDS] [JOBS]   (from the repository root; default 60, 1)
set -eu
seconds=${1:-60}
jobs=${2:-1}
root=$(pwd)
out=$root/build/fuzz-script
mkdir -p "$out/run-corpus"
flags="-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$root"
clang++ $flags -o "$out/fuzz_run" tests/script/fuzz/RunFuzz.cpp script/compiler/*.cpp script/core/*.cpp \
  script/builtins/*.cpp script/support/*.cpp base/UTF8.cpp base/Base64.cpp base/NumberConversion.cpp base/NumberFormat.cpp \
  base/NumberParse.cpp
cp "$root"/tests/script/fuzz/run-corpus/* "$out/run-corpus/"
for f in "$root"/tests/data/script/diff/*.js; do
  { printf '\000'; cat "$f"; } > "$out/run-corpus/diff-$(basename "$f" .js)"
  { printf '\002'; cat "$f"; } > "$out/run-corpus/diffgc-$(basename "$f" .js)"
done
# Generated differential programs (seeded) and test262 language tests (about
# 600, every tenth).
if [ ! -f "$out/run-corpus/.generated" ]; then
  tmp=$(mktemp -d)
  python3 "$root/tests/script/run_diff_gen.py" - --count 60 --seed 7 --keep "$tmp" --emit-only > /dev/null
  for f in "$tmp"/*.js; do { printf '\000'; cat "$f"; } > "$out/run-corpus/gen-$(basename "$f" .js)"; done
  rm -rf "$tmp"
  touch "$out/run-corpus/.generated"
fi
t262=$root/../shared/test262/test/language
if [ -d "$t262" ]; then
  find "$t262" -name '*.js' ! -name '*_FIXTURE*' | sort | awk 'NR % 10 == 0' | while read -r f; do
    n=$(basename "$f" .js)
    { printf '\000'; head -c 8000 "$f"; } > "$out/run-corpus/t262-$n"
    { printf '\001'; head -c 8000 "$f"; } > "$out/run-corpus/t262s-$n"
  done
fi
printf '\004 [1, {"a": "\\u00e9", "b": [true, null, -0.5e3]}]' > "$out/run-corpus/json"
cd "$out"
fork=
[ "$jobs" -gt 1 ] && fork="-fork=$jobs"
./fuzz_run -max_total_time="$seconds" $fork -max_len=16384 -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
  run-corpus
