// libFuzzer target: the SSBO blocks of an OBJ import. The first byte picks
// the input: OBJ text (files split at NUL bytes, loaded as the import loads
// them), or packed records whose sphere and line IDs come straight from the
// bytes, which the OBJ loader never yields.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "editor/core/SSBOOBJImport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::vector<gd::TOBJData> files;
  if (data[0] & 1) {
    std::size_t start = 1;
    for (std::size_t i = 1; i <= size && files.size() < 3; ++i) {
      if (i < size && data[i] != 0) continue;
      gd::TOBJModel model;
      gd::TOBJData f;
      f.FileName = "fuzz.obj";
      try {
        model.LoadFromBytes(std::vector<std::uint8_t>(data + start, data + i), "/nonexistent/");
      } catch (const gd::EOBJConvertError&) {
        start = i + 1;
        continue;
      }
      model.BuildIndexedMesh(f.Vertices, f.Indices, f.Spheres, f.Lines);
      files.push_back(std::move(f));
      start = i + 1;
    }
  } else {
    gd::TOBJData f;
    f.FileName = "records";
    std::size_t at = 1;
    auto next = [&](std::int32_t& v) {
      if (at + 4 > size) return false;
      std::memcpy(&v, data + at, 4);
      at += 4;
      return true;
    };
    std::int32_t kind = 0, id = 0, n = 0;
    while (next(kind) && next(id)) {
      if (kind & 1) {
        f.Spheres.push_back({id, {1, 2, 3}, 4});
      } else if (next(n)) {
        f.Lines.push_back({0, id, std::vector<gd::TdkVector3>(std::size_t(n) & 63)});
      }
    }
    files.push_back(std::move(f));
  }
  try {
    gd::BuildOBJImportBlocks(files);
  } catch (const gd::EOBJImportError&) {
  }
  return 0;
}
