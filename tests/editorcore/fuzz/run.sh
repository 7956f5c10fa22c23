#!/bin/sh
# Builds the GLSL scanner's fuzz target with clang's libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs it for a while.
#   tests/editorcore/fuzz/run.sh [SECONDS]   (from the repository root; default 60)
# Seeds are the files in tests/editorcore/fuzz/corpus; crashes are left as
# crash-* files in build/fuzz.
set -eu
seconds=${1:-60}
root=$(pwd)
out=$root/build/fuzz
mkdir -p "$out/glsl-corpus"
cp "$root"/tests/editorcore/fuzz/corpus/* "$out/glsl-corpus/"
flags="-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$root"
clang++ $flags -o "$out/fuzz_GLSLScanner" tests/editorcore/fuzz/GLSLScannerFuzz.cpp editor/core/GLSLScanner.cpp
cd "$out"
./fuzz_GLSLScanner -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 glsl-corpus
