#!/bin/sh
# Builds the JSON parser, glTF/GLB document and OBJ fuzz targets with clang's
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, and runs each
# for a while.
#   tests/assets/fuzz/run.sh [SECONDS]   (from the repository root; default 60)
# Seeds: the sample models beside the checkout, the JSON conformance cases
# and generated fixtures; crashes are left as crash-* files in build/fuzz.
set -eu
seconds=${1:-60}
root=$(pwd)
out=$root/build/fuzz
mkdir -p "$out/nodrel-corpus" "$out/gltf-corpus" "$out/obj-corpus"
flags="-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$root"
common="base/IntegerText.cpp base/NumberConversion.cpp base/NumberFormat.cpp base/NumberParse.cpp base/UTF8.cpp
  base/Base64.cpp base/Stream.cpp base/TarvoHashMaps.cpp platform/Files.cpp platform/FilesRead.cpp platform/SignalCleanup.cpp platform/SystemError.cpp
  assets/DoubleText.cpp assets/Nodrel.cpp"
clang++ $flags -o "$out/fuzz_nodrel" tests/assets/fuzz/NodrelFuzz.cpp $common
clang++ $flags -o "$out/fuzz_gltf" tests/assets/fuzz/GLTFFuzz.cpp $common assets/Scenova*.cpp
clang++ $flags -o "$out/fuzz_obj" tests/assets/fuzz/OBJFuzz.cpp $common assets/OBJ*.cpp assets/dkVector.cpp \
  project/VectorMath.cpp

# Seeds.
shared=""
d=$root
while [ "$d" != "/" ]; do
  if [ -d "$d/shared/data/gltf" ]; then shared="$d/shared/data/gltf"; break; fi
  d=$(dirname "$d")
done
[ -n "$shared" ] || shared=/work/shared/data/gltf
cp "$shared"/*.gltf "$out/gltf-corpus/" 2>/dev/null || true
/usr/bin/python3 tests/assets/data/make_accessor_fixtures.py "$out" >/dev/null
/usr/bin/python3 - "$out" <<'PY'
import json, os, struct, sys
out = sys.argv[1]
# The generated fixture with its buffer embedded, as .gltf and as .glb.
doc = json.load(open(f"{out}/accessors.gltf"))
data = open(f"{out}/accessors.bin", "rb").read()
doc["buffers"] = [{"byteLength": len(data)}]
text = json.dumps(doc).encode()
text += b" " * (-len(text) % 4)
glb = struct.pack("<I", len(text)) + b"JSON" + text + struct.pack("<I", len(data)) + b"BIN\0" + data
open(f"{out}/gltf-corpus/accessors.glb", "wb").write(b"glTF" + struct.pack("<II", 2, 12 + len(glb)) + glb)
# JSON: a few documents, each behind a first byte choosing flags/encoding.
for i, t in enumerate([b'{"a":[1,2.5e-3,"\\ud83d\\ude00",true,null],"a":{}}', b'[0x1F, /* c */ 1]', b'a: 1, b = [2 3]']):
    open(f"{out}/nodrel-corpus/seed{i}", "wb").write(bytes([0x7F if i else 0x20]) + t)
open(f"{out}/obj-corpus/quad.obj", "w").write(
    "mtllib m.mtl\nv 0 0 0 1 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 1\nvn 0 0 1\n"
    "g g\no METASPHERE_0001\nusemtl a\nf 1/1/1 2/2/1 3/1/1 4/2/1\nf -1 -2 -3\no metaline.0002\nl 1 2 3 -1\n")
PY

cd "$out"
./fuzz_nodrel -max_total_time="$seconds" -max_len=4096 nodrel-corpus
./fuzz_gltf -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=3072 gltf-corpus
./fuzz_obj -max_total_time="$seconds" -max_len=16384 obj-corpus
