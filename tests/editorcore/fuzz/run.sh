#!/bin/sh
# Builds the OBJ import block, FBO graphics, GLSL scanner, remote command
# and request path fuzz targets
# with clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs each for a while.
#   tests/editorcore/fuzz/run.sh [SECONDS]   (from the repository root; default 60)
# The scanner's seeds are the files in tests/editorcore/fuzz/corpus; crashes
# are left as crash-* files in build/fuzz.
set -eu
seconds=${1:-60}
root=$(pwd)
out=$root/build/fuzz
mkdir -p "$out/objimport-corpus" "$out/fbographics-corpus" "$out/glsl-corpus" "$out/commands-corpus" \
  "$out/webpath-corpus"
cp "$root"/tests/editorcore/fuzz/corpus/* "$out/glsl-corpus/"
flags="-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$root"
# The project record with its reader (the cores store into it), the OBJ
# loader, the picture codecs and the SVG renderer the request handler serves
# pictures with, compiled once and linked into every target.
objs=$out/editorcore-objs
mkdir -p "$objs"
cflags="-std=c++20 -g -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -I$root
  -pthread -mcx16 -ffp-contract=off $(pkg-config --cflags epoxy vorbisidec libpng liblzma polyclipping)"
for src in base/*.cpp project/*.cpp assets/OBJ*.cpp assets/dkVector.cpp assets/DoubleText.cpp platform/Files.cpp platform/FilesRead.cpp platform/SignalCleanup.cpp \
    platform/SystemError.cpp platform/HugePages.cpp platform/ImageCodec.cpp editor/core/SSBOOBJImport.cpp editor/core/FBOGraphics.cpp \
    editor/core/PictureFileReader.cpp editor/core/PictureGIF.cpp editor/core/PictureTIFF.cpp editor/core/RemoteCommands.cpp editor/core/HTTPRequestHandler.cpp \
    editor/core/ServerCore.cpp platform/SharedLibrary.cpp vector/*.cpp; do
  o=$objs/$(echo "$src" | tr / _).o
  clang++ $cflags -c "$src" -o "$o"
done
libs="$(pkg-config --libs epoxy vorbisidec libpng liblzma libmicrohttpd polyclipping libtiff-4) -ljpeg -ldl -pthread"
clang++ $flags -o "$out/fuzz_OBJImportBlocks" tests/editorcore/fuzz/OBJImportBlocksFuzz.cpp "$objs"/*.o $libs
clang++ $flags -o "$out/fuzz_FBOGraphics" tests/editorcore/fuzz/FBOGraphicsFuzz.cpp "$objs"/*.o $libs
clang++ $flags -o "$out/fuzz_ProcessJSONCommands" tests/editorcore/fuzz/ProcessJSONCommandsFuzz.cpp "$objs"/*.o $libs
clang++ $flags -o "$out/fuzz_WebPath" tests/editorcore/fuzz/WebPathFuzz.cpp "$objs"/*.o $libs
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
for kind, extra in (("ICO", {"bitmap_format": "bmp"}), ("TIFF", {}), ("GIF", {})):
    b = io.BytesIO()
    Image.new("RGBA", (5, 3), (9, 8, 7, 6)).save(b, kind, **extra)
    open(f"{out}/fbographics-corpus/rgba.{kind.lower()}", "wb").write(b.getvalue())
# TIFF layouts the reader unpacks itself (tiles, planes, 16 bits big-endian,
# associated alpha, 4-bit grey), as ImageMagick writes them.
import subprocess
Image.new("RGBA", (5, 3), (9, 8, 7, 6)).save(f"{out}/seed.png")
for name, options in (("tiled16", ["-depth", "16", "-define", "tiff:tile-geometry=16x16", "-interlace", "plane",
                                   "-define", "tiff:endian=msb", "-define", "tiff:alpha=associated"]),
                      ("grey4", ["-alpha", "off", "-colorspace", "gray", "-depth", "4", "-compress", "none"])):
    subprocess.run(["convert", f"{out}/seed.png", *options, f"{out}/fbographics-corpus/{name}.tif"], check=True)
# A video container of two frames holding one (a small JPEG).
b = io.BytesIO()
Image.new("RGB", (4, 2), (200, 10, 10)).save(b, "JPEG")
frame = b.getvalue()
open(f"{out}/fbographics-corpus/short.vid", "wb").write(
    b"VID\0" + bytes(8) + struct.pack("<q", 2) + bytes(8) + struct.pack("<d", 1.0) +
    struct.pack("<dq", 0.0, len(frame)) + frame)
open(f"{out}/commands-corpus/all", "wb").write(
    b'[{"command":"play"},{"command":"seek","parameters":{"time":2,"unit":"rows"}},'
    b'{"command":"showLayer","parameters":{"layer":1.5,"URL":"http://a/"}},{"command":"setFallDownObject",'
    b'"parameters":{"objectIndex":1e99}},{"command":"layerGoToURL","parameters":{"URL":"file:x"}}]')
for i, req in enumerate([b"GET\0a.txt", b"GET\0%2e%2e/secret.txt", b"GET\0sub/..%2fout.txt",
                         b"POST\0/process\0[{\"command\":\"stop\"}]", b"POST\0/upload/layer/0\0\x89PNG\r\n"]):
    open(f"{out}/webpath-corpus/{i}", "wb").write(req)
PY
cd "$out"
./fuzz_OBJImportBlocks -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=3072 objimport-corpus
./fuzz_FBOGraphics -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=3072 fbographics-corpus
./fuzz_ProcessJSONCommands -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 commands-corpus
./fuzz_WebPath -max_total_time="$seconds" -max_len=2048 -rss_limit_mb=2048 webpath-corpus
./fuzz_GLSLScanner -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 glsl-corpus
