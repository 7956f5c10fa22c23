// libFuzzer target: an OBJ model from arbitrary bytes, then the packed mesh.
#include <cstddef>
#include <cstdint>

#include "assets/OBJLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gd::TOBJModel model;
  try {
    // A folder that holds no material library.
    model.LoadFromBytes(std::vector<std::uint8_t>(data, data + size), "/nonexistent/");
  } catch (const gd::EOBJConvertError&) {
    return 0;  // an index token that is not an integer
  }
  gd::TBinaryVertices vertices;
  gd::TBinaryIndices indices;
  gd::TBinarySpheres spheres;
  gd::TBinaryLines lines;
  model.BuildIndexedMesh(vertices, indices, spheres, lines);
  return 0;
}
