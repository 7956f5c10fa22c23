// Import of Wavefront OBJ files into storage-buffer blocks: the files'
// packed meshes merged into one de-duplicated vertex block, an index block
// with a per-file directory, and the sphere and line blocks of the first
// file. Qt-free; the SSBOs page's menu command and `glimmerdock-tool
// obj-import` are faces over it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "assets/OBJLoader.h"
#include "project/Globals.h"

namespace gd {

class EOBJImportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One loaded file.
struct TOBJData {
  std::string FileName;
  TBinaryVertices Vertices;
  TBinaryIndices Indices;
  TBinarySpheres Spheres;
  TBinaryLines Lines;
  float Bounds[6] = {};  // minimum x, y, z, maximum x, y, z
  // What the loader passed over (TOBJModel::LoadNotes): the import goes on
  // without it, and the user is told.
  std::vector<std::string> Notes;
};

// The four blocks, little-endian bytes.
struct TOBJImportBlocks {
  std::vector<std::uint8_t> Vertex, Index, Sphere, Line;
};

// Sorts the names (case-insensitively, then by bytes), loads each file and
// builds its packed mesh. A file that is missing, not a regular file, that
// the loader cannot read, or that gives nothing to import (no triangles,
// spheres or lines: a text or a picture taken for an OBJ) raises
// EOBJImportError naming it, "NAME: why", one line per such file; an
// import of several files then imports none, so no buffer loses its bytes
// to a file that read nothing, nor its layout to a file left out.
std::vector<TOBJData> LoadOBJFilesForImport(std::vector<std::string> fileNames);

// The loaded files' notes, "NAME: note" each, in load order.
std::vector<std::string> OBJImportNotes(const std::vector<TOBJData>& files);

// Lays the blocks out. Sphere and line IDs are bounded: an ID below 0 or
// above 16 x (number of records) + 65536 raises EOBJImportError naming the
// file, as does a block above 2^31 - 1 bytes (an SSBO's size is 32-bit).
TOBJImportBlocks BuildOBJImportBlocks(const std::vector<TOBJData>& files);

// Stores the blocks: index, sphere and line blocks into the first SSBOs
// whose IDs equal the selected one's IndexSSBOID, SphereSSBOID and
// LineSSBOID (a related ID no SSBO has drops that block), then the vertex
// block into the selected SSBO. False and nothing changed for a selection
// outside the array. Callers hold ProjectLock and set the project flags.
bool StoreOBJImportBlocks(TSSBOs& ssbos, std::int32_t selected, const TOBJImportBlocks& blocks);

// The whole command on the project: under ProjectLock, load, lay out and
// store, then set Modified and Changed and reset the run-time state. A
// failure (EOBJImportError, the loader's errors) leaves the project as it
// was. `notes` (when given) receives OBJImportNotes of a stored import.
bool ImportOBJFilesIntoProjectSSBO(std::int32_t selected, const std::vector<std::string>& fileNames,
                                   std::vector<std::string>* notes = nullptr);

}  // namespace gd
