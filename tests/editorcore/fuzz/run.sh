#!/bin/sh
# Builds the OBJ import block, FBO graphics and GLSL scanner fuzz targets
# with clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs each for a while.
#   tests/editorcore/fuzz/run.sh [SECONDS]   (from the repository root; default 60)
# The scanner's seeds are the files in tests/editorcore/fuzz/corpus; crashes
# are left as crash-* files in build/fuzz.
set -eu
seconds=${1:-60}
root=$(pwd)
out=$root/build/fuzz
mkdir -p "$out/objimport-corpus" "$out/fbographics-corpus" "$out/glsl-corpus"
cp "$root"/tests/editorcore/fuzz/corpus/* "$out/glsl-corpus/"
flags="-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$root"
# The project record with its reader (the cores store into it), the OBJ
# loader and the picture codecs, compiled once and linked into both targets.
objs=$out/editorcore-objs
mkdir -p "$objs"
cflags="-std=c++20 -g -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -I$root
  -pthread -mcx16 $(pkg-config --cflags epoxy vorbisidec libpng liblzma)"
for src in base/*.cpp project/*.cpp assets/OBJ*.cpp assets/dkVector.cpp assets/DoubleText.cpp platform/Files.cpp \
    platform/SystemError.cpp platform/ImageCodec.cpp editor/core/SSBOOBJImport.cpp editor/core/FBOGraphics.cpp \
    editor/core/PictureFileReader.cpp; do
  o=$objs/$(echo "$src" | tr / _).o
  clang++ $cflags -c "$src" -o "$o"
done
libs="$(pkg-config --libs epoxy vorbisidec libpng liblzma) -ljpeg -pthread"
clang++ $flags -o "$out/fuzz_OBJImportBlocks" tests/editorcore/fuzz/OBJImportBlocksFuzz.cpp "$objs"/*.o $libs
clang++ $flags -o "$out/fuzz_FBOGraphics" tests/editorcore/fuzz/FBOGraphicsFuzz.cpp "$objs"/*.o $libs
clang++ $flags -o "$out/fuzz_GLSLScanner" tests/editorcore/fuzz/GLSLScannerFuzz.cpp editor/core/GLSLScanner.cpp

/usr/bin/python3 - "$out" <<'PY'
import struct, sys, io
out = sys.argv[1]
obj = (b"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\no METASPHERE_0002\nv 0 0 0\nv 2 2 2\nf 4 5 1\n"
       b"o METALINE_0001\nl 1 2 3\no METALINE_0000\n")
open(f"{out}/objimport-corpus/two", "wb").write(b"\x01" + obj + b"\0" + obj[:40])
open(f"{out}/objimport-corpus/records", "wb").write(b"\x00" + struct.pack("<8i", 1, 3, 0, 5, 2, 0, 0, 0))
from PIL import Image
for mode in ("RGB", "RGBA", "P", "1"):
    b = io.BytesIO()
    Image.new(mode, (5, 3)).save(b, "BMP")
    open(f"{out}/fbographics-corpus/{mode}.bmp", "wb").write(b.getvalue())
PY
cd "$out"
./fuzz_OBJImportBlocks -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=3072 objimport-corpus
./fuzz_FBOGraphics -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=3072 fbographics-corpus
./fuzz_GLSLScanner -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 glsl-corpus
