#!/bin/sh
# Builds the music, tracker module, video container and project file fuzz targets with clang's libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs each for a while.
#   tests/project/fuzz/run.sh [SECONDS]   (from the repository root; default 60)
# Seeds come from the test scripts; crashes are left as crash-* files in
# build/fuzz. Keep an input that crashed as a named regression file next to
# the reader's tests.
set -eu
seconds=${1:-60}
root=$(pwd)
out=$root/build/fuzz
mkdir -p "$out/music-corpus" "$out/module-corpus" "$out/video-corpus" "$out/project-corpus"
flags="-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$root"
# The project record and what it is built from.
model="project/Globals.cpp project/VexaClass.cpp project/EnginePattern.cpp project/EngineTrack.cpp
  project/MusicTiming.cpp project/ProjectServices.cpp $(pkg-config --cflags epoxy)"
clang++ $flags -o "$out/fuzz_music" tests/project/fuzz/MusicFuzz.cpp project/Music.cpp $model \
  $(pkg-config --cflags --libs vorbisidec)
clang++ $flags -o "$out/fuzz_videocontainer" tests/project/fuzz/VideoContainerFuzz.cpp \
  project/ProjectHousekeeping.cpp platform/ImageCodec.cpp $model $(pkg-config --cflags --libs libpng) -ljpeg
clang++ $flags -o "$out/fuzz_trackermodule" tests/project/fuzz/TrackerModuleFuzz.cpp project/TrackerModule.cpp
# The project reader reaches most of base/ (JSON, numbers, Base64, LZMA, ZIP)
# and the whole project record.
clang++ $flags -pthread -mcx16 -o "$out/fuzz_projectfile" tests/project/fuzz/ProjectFileFuzz.cpp base/*.cpp project/*.cpp \
  platform/Files.cpp platform/FilesRead.cpp platform/SignalCleanup.cpp platform/SystemError.cpp platform/ImageCodec.cpp \
  $(pkg-config --cflags --libs epoxy vorbisidec libpng liblzma) -ljpeg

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

$py tests/data/project/make_pictures.py "$out/video-corpus"
$py - "$out/video-corpus" <<'PY'
import struct, sys
folder = sys.argv[1]
def container(count, pictures):
    out = b"VID\0" + bytes(8) + struct.pack("<q", count) + bytes(8) + struct.pack("<d", 1.0)
    for i, name in enumerate(pictures):
        data = open(f"{folder}/{name}", "rb").read()
        out += struct.pack("<dq", i * 0.04, len(data)) + data
    return out
for name, count, pictures in [("jpeg.vid", 2, ["frame0.jpg", "frame1.jpg"]), ("png.vid", 1, ["frame0.png"]),
                              ("claim.vid", 9, ["frame1.jpg"]), ("empty.vid", 0, [])]:
    open(f"{folder}/{name}", "wb").write(container(count, pictures))
PY

cp tests/data/project/fixture/fixture.vlq "$out/project-corpus/"
printf '{}' > "$out/project-corpus/empty.vlq"
printf '{"shaders": [{"id": 5}], "scenes": [{"id": 1, "shader": 5, "envelopes": [{"nodes": [{"tick": 3}]}]}]}' \
  > "$out/project-corpus/small.vlq"

cd "$out"
./fuzz_music -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=3072 music-corpus
./fuzz_trackermodule -max_total_time="$seconds" -max_len=65536 module-corpus
./fuzz_videocontainer -max_total_time="$seconds" -max_len=65536 video-corpus
./fuzz_projectfile -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=3072 project-corpus
