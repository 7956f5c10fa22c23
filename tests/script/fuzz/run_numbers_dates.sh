#!/bin/sh
# Builds the fuzz target of the script engine's number and date text with
# clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, and runs
# it for a while.
#   tests/script/fuzz/run_numbers_dates.sh [SECONDS]   (from the repository
#   root; default 60)
# Crashes are left as crash-* files in build/fuzz.
set -eu
seconds=${1:-60}
root=$(pwd)
out=$root/build/fuzz
mkdir -p "$out/script-datenumber-corpus" "$out/script-datenumber-seeds"
flags="-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$root"
support="script/support/ZEVRADateText.cpp script/support/ZEVRADateArithmetic.cpp script/support/ZEVRALocale.cpp
  script/support/ZEVRANumberConversion.cpp script/support/ZEVRANumberHelpers.cpp
  base/NumberFormat.cpp base/NumberParse.cpp base/UTF8.cpp"
clang++ $flags -o "$out/fuzz_script_datenumber" tests/script/fuzz/ZEVRADateNumberTextFuzz.cpp $support
i=0
for s in "2020-01-15T10:20:30.250+01:00" "Wed, 15 Jan 2020 10:20:30 GMT+0100" "1/15/2020 10:20:30.5 pm" \
         "+275760-09-13" " 0x1F " "-1.5e-300" "ddd mmm dd yyyy hh:nn:ss am/pm c tt" "1e2147483648"; do
  printf '%s' "$s" > "$out/script-datenumber-seeds/seed$i"
  i=$((i + 1))
done
cd "$out"
./fuzz_script_datenumber -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 \
  script-datenumber-corpus script-datenumber-seeds
