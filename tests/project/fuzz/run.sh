#!/bin/sh
# Builds the music and tracker module fuzz targets with clang's libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs each for a while.
#   tests/project/fuzz/run.sh [SECONDS]   (from the repository root; default 60)
# Seeds come from the test scripts; crashes are left as crash-* files in
# build/fuzz. Keep an input that crashed as a named regression file next to
# the reader's tests.
set -eu
seconds=${1:-60}
root=$(pwd)
out=$root/build/fuzz
mkdir -p "$out/music-corpus" "$out/module-corpus"
flags="-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$root"
clang++ $flags -o "$out/fuzz_music" tests/project/fuzz/MusicFuzz.cpp project/Music.cpp project/Globals.cpp \
  $(pkg-config --cflags --libs vorbisidec)
clang++ $flags -o "$out/fuzz_trackermodule" tests/project/fuzz/TrackerModuleFuzz.cpp project/TrackerModule.cpp

py=/usr/bin/python3
for spec in "44100 2 16 pcm" "22050 1 8 pcm" "48000 2 24 ext-pcm" "8000 1 32 float"; do
  set -- $spec
  $py tests/data/music/MakeWave.py "$out/music-corpus/$1-$2-$3-$4.wav" "$1" "$2" "$3" "$4" 300 noise
done
if command -v sox >/dev/null; then
  sox "$out/music-corpus/22050-1-8-pcm.wav" -e ima-adpcm "$out/music-corpus/ima.wav"
fi
if command -v oggenc >/dev/null; then
  oggenc -Q -q 0 "$out/music-corpus/44100-2-16-pcm.wav" -o "$out/music-corpus/tone.ogg"
fi
for seed in 1 2 3; do
  $py tests/data/trackermodule/MakeModule.py --random $seed "$out/module-corpus/random$seed.s3m"
done

cd "$out"
./fuzz_music -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=3072 music-corpus
./fuzz_trackermodule -max_total_time="$seconds" -max_len=65536 module-corpus
