#!/bin/sh
# Builds the preprocessor's fuzz target with clang's libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs it for a while.
#   tests/shadersource/fuzz/run.sh [SECONDS]   (from the repository root; default 60)
# Seeds are the files in tests/shadersource/fuzz/corpus; crashes are left as
# crash-* files in build/fuzz. Keep an input that crashed as a named
# regression file in that corpus folder.
set -eu
seconds=${1:-60}
root=$(pwd)
out=$root/build/fuzz
mkdir -p "$out/preprocessor-corpus"
cp "$root"/tests/shadersource/fuzz/corpus/* "$out/preprocessor-corpus/"
flags="-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$root"
clang++ $flags -o "$out/fuzz_TRELMOPreprocessor" tests/shadersource/fuzz/TRELMOPreprocessorFuzz.cpp \
  shadersource/TRELMOPreprocessor.cpp shadersource/TRELMOPreprocessorInput.cpp \
  shadersource/TRELMOPreprocessorMacros.cpp shadersource/TRELMOPreprocessorExpression.cpp \
  shadersource/TRELMORawByteStringHashMap.cpp shadersource/WEXLI.cpp shadersource/ShaderSourcePreparation.cpp \
  base/UTF8.cpp base/TextLines.cpp platform/Files.cpp platform/FilesRead.cpp platform/SignalCleanup.cpp platform/SystemError.cpp

cd "$out"
./fuzz_TRELMOPreprocessor -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 preprocessor-corpus
