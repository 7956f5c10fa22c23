#!/bin/sh
# Builds the SVG import's fuzz target (bytes -> parse -> import -> paint at
# most 256 x 256) with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs it for a while.
#   tests/vector/fuzz/run_svg.sh [SECONDS]   (from the repository root; default 60)
# Seeds: the hand-written fixtures of tests/data/vector/svg. Crashes are
# left as crash-* files in build/fuzz.
set -eu
seconds=${1:-60}
root=$(pwd)
out=$root/build/fuzz
mkdir -p "$out/svg-corpus" "$out/svg-seeds"
cp "$root"/tests/data/vector/svg/*.svg "$out/svg-seeds/"
flags="-std=c++20 -g -O1 -mcx16 -ffp-contract=off -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$root -I/usr/include/polyclipping"
base="base/UTF8.cpp base/Stream.cpp base/NumberFormat.cpp base/NumberParse.cpp base/Velmar.cpp base/VelmarJob.cpp
  base/VelmarParallelFor.cpp base/VelmarQueue.cpp base/VelmarScheduler.cpp"
platform="platform/Files.cpp platform/FilesRead.cpp platform/SignalCleanup.cpp platform/SystemError.cpp platform/ImageCodec.cpp"
vector="vector/NIMBOXML.cpp vector/NIMBOXMLReader.cpp vector/StringTree.cpp vector/UCS4.cpp vector/VectorRender.cpp
  vector/VectorRenderAnalytical.cpp vector/VectorRenderClip.cpp vector/MovieCore.cpp vector/MovieObject.cpp
  vector/MovieGraphic.cpp vector/MovieOutline.cpp vector/MoviePaintSources.cpp vector/MovieClip.cpp vector/MovieXML.cpp
  vector/MovieText.cpp vector/TrueTypeFont.cpp vector/TrueTypeFontGlyphs.cpp vector/TrueTypeFontByteCodeInterpreter.cpp
  vector/SVGImport.cpp vector/SVGImportParsers.cpp"
libs="-lpolyclipping -lpng -ljpeg -lpthread"
clang++ $flags -o "$out/fuzz_svg" tests/vector/fuzz/SVGFuzz.cpp $vector $base $platform $libs
cd "$out"
./fuzz_svg -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 svg-corpus svg-seeds
