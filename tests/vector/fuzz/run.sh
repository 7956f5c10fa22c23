#!/bin/sh
# Builds the vector library's fuzz targets (XML reader, movie XML load and
# paint at 64 x 64, extreme polygons) with clang's libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs each for a while.
#   tests/vector/fuzz/run.sh [SECONDS]   (from the repository root; default 60)
# Seeds are the files in tests/vector/fuzz/corpus; crashes are left as
# crash-* files in build/fuzz. Keep an input that crashed as a named
# regression file in that corpus folder.
set -eu
seconds=${1:-60}
root=$(pwd)
out=$root/build/fuzz
mkdir -p "$out/xml-corpus" "$out/movie-corpus" "$out/polygon-corpus"
cp "$root"/tests/vector/fuzz/corpus/*.xml "$out/xml-corpus/"
cp "$root"/tests/vector/fuzz/corpus/*.xml "$out/movie-corpus/"
flags="-std=c++20 -g -O1 -mcx16 -ffp-contract=off -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$root -I/usr/include/polyclipping"
base="base/UTF8.cpp base/Stream.cpp base/NumberFormat.cpp base/NumberParse.cpp base/Velmar.cpp base/VelmarJob.cpp
  base/VelmarParallelFor.cpp base/VelmarQueue.cpp base/VelmarScheduler.cpp"
platform="platform/Files.cpp platform/FilesRead.cpp platform/SignalCleanup.cpp platform/SystemError.cpp platform/ImageCodec.cpp"
xml="vector/NIMBOXML.cpp vector/NIMBOXMLReader.cpp vector/StringTree.cpp vector/UCS4.cpp"
render="vector/VectorRender.cpp vector/VectorRenderAnalytical.cpp vector/VectorRenderClip.cpp"
movie="vector/MovieCore.cpp vector/MovieObject.cpp vector/MovieGraphic.cpp vector/MovieOutline.cpp
  vector/MoviePaintSources.cpp vector/MovieClip.cpp vector/MovieXML.cpp vector/MovieText.cpp vector/TrueTypeFont.cpp
  vector/TrueTypeFontGlyphs.cpp vector/TrueTypeFontByteCodeInterpreter.cpp"
libs="-lpolyclipping -lpng -ljpeg -lpthread"
clang++ $flags -o "$out/fuzz_xmlreader" tests/vector/fuzz/XMLReaderFuzz.cpp $xml base/UTF8.cpp base/Stream.cpp
clang++ $flags -o "$out/fuzz_movie" tests/vector/fuzz/MovieFuzz.cpp $xml $render $movie $base $platform $libs
clang++ $flags -o "$out/fuzz_polygons" tests/vector/fuzz/PolygonFuzz.cpp $render $base vector/UCS4.cpp $libs

cd "$out"
./fuzz_xmlreader -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 xml-corpus
./fuzz_movie -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 movie-corpus
./fuzz_polygons -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 polygon-corpus
