/*
 * Loads OBJ files, merges their meshes and lays them out as four byte blocks for storage buffers.
 * ImportOBJFilesIntoProjectSSBO runs the stages in order under ProjectLock: LoadOBJFilesForImport,
 * BuildOBJImportBlocks, then StoreOBJImportBlocks. The first two work on local data and report
 * trouble by throwing, so the project is touched only once the blocks are complete. Sorting the
 * names fixes the order of the index directory and decides which file supplies the sphere and line
 * blocks. Sizes are computed in 64 bits and checked before the narrower casts that rely on them.
 */
#include "editor/core/SSBOOBJImport.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>

#include "assets/OBJHashTable.h"
#include "project/ProjectHousekeeping.h"

namespace gd {

namespace {

// A buffer's Size field is an int32. The limit is held in 64 bits so that a sum can be compared
// before it is narrowed.
constexpr std::uint64_t kMaxBlockBytes = std::uint64_t(std::numeric_limits<std::int32_t>::max());

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Compares folded letters first, then length, then the raw bytes. The last step gives names
// differing only in case a fixed order, "A.obj" before "a.obj", so the result does not depend on
// the order the caller passed. Bytes compare as unsigned, which puts non-ASCII names after ASCII
// ones.
bool TextLess(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char x = Lower(a[i]), y = Lower(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

void CheckBlockSize(std::uint64_t bytes, const char* block) {
  if (bytes > kMaxBlockBytes)
    throw EOBJImportError(std::string("The ") + block + " block would exceed 2147483647 bytes");
}

// Highest allowed sphere or line ID for a file with `records` records.
void CheckID(std::int64_t id, std::size_t records, const char* kind, const std::string& file) {
  // Blocks are sized by the highest ID, not by the record count, so one huge ID could demand
  // gigabytes. Three records allow IDs up to 16 x 3 + 65536 = 65584, inclusive.
  const std::int64_t limit = 16 * std::int64_t(records) + 65536;
  if (id < 0 || id > limit)
    throw EOBJImportError(std::string(kind) + " ID " + std::to_string(id) + " in " + file + " is outside 0.." +
                          std::to_string(limit));
}

// Appends to a vector it only borrows. Shifting puts the low byte first whatever the machine's
// byte order: 1 becomes 01 00 00 00.
struct Writer {
  std::vector<std::uint8_t>& out;
  void U32(std::uint32_t v) {
    const std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    out.insert(out.end(), b, b + 4);
  }
  void F32(float f) {
    std::uint32_t v;
    std::memcpy(&v, &f, 4);
    U32(v);
  }
};

// Writes a 32-byte header (minimum x, y, z, slot count, maximum x, y, z, zero), then 16 bytes per
// ID holding centre and radius. IDs 0 and 5 give 6 slots and 32 + 96 = 128 bytes. Without spheres
// only the header is written, with a count of 0.
void BuildSphereBlock(const TOBJData& file, std::vector<std::uint8_t>& out) {
  std::int64_t s = 0;
  for (const TBinarySphere& sphere : file.Spheres) {
    CheckID(sphere.ID, file.Spheres.size(), "Sphere", file.FileName);
    s = std::max<std::int64_t>(s, std::int64_t(sphere.ID) + 1);
  }
  CheckBlockSize(32 + 16 * std::uint64_t(s), "sphere");
  out.reserve(32 + 16 * std::size_t(s));
  Writer w{out};
  for (int i = 0; i < 3; ++i) w.F32(file.Bounds[i]);
  w.U32(std::uint32_t(s));
  for (int i = 3; i < 6; ++i) w.F32(file.Bounds[i]);
  w.U32(0);
  // Zero-fills all the slots, so IDs that no record uses read as a zero centre and radius.
  out.resize(32 + 16 * std::size_t(s), 0);
  for (const TBinarySphere& sphere : file.Spheres) {  // later records win on shared IDs
    std::uint8_t* p = out.data() + 32 + 16 * std::size_t(sphere.ID);
    std::memcpy(p, sphere.Centre, 12);
    std::memcpy(p + 12, &sphere.Radius, 4);
  }
}

// Two lists share the 16-byte entries: x, y, z hold the points of all lines in file order, while w
// holds a directory by line ID. Entry 0's w is the highest ID plus one; entries 2 x ID + 1 and 2 x
// ID + 2 carry a line's first point and point count. The w in an entry therefore need not belong
// to the point beside it.
void BuildLineBlock(const TOBJData& file, std::vector<std::uint8_t>& out) {
  struct Entry {
    float x, y, z;
    std::uint32_t w;
  };
  static_assert(sizeof(Entry) == 16);
  const std::size_t l = file.Lines.size();
  std::int64_t m = 0;
  std::uint64_t points = 0;
  for (const TBinaryLine& line : file.Lines) {
    CheckID(line.ID, l, "Line", file.FileName);
    m = std::max<std::int64_t>(m, std::int64_t(line.ID) + 1);
    points += line.Points.size();
  }
  // The customary padding is by line records; a file whose lines have too
  // few points would leave no room for the directory at entries
  // 1..2M, so pad on until there are at least 2M + 1 entries.
  std::uint64_t pad = std::uint64_t(l) <= std::uint64_t(2 * m + 1) ? std::uint64_t(2 * m + 2) - l : 0;
  // Two lines with IDs 0 and 1 and no points give m = 2 and a customary pad of 4, one short of the
  // 5 entries the directory needs, so pad becomes 5. Without lines the pad is 2, so entry 0 exists
  // even then.
  if (points + pad < std::uint64_t(2 * m + 1)) pad = std::uint64_t(2 * m + 1) - points;
  const std::uint64_t total = points + pad;
  CheckBlockSize(16 * total, "line");
  std::vector<Entry> entries;
  entries.reserve(std::size_t(total));
  std::vector<std::uint32_t> firstPoint(l);
  for (std::size_t i = 0; i < l; ++i) {
    // Counted from 1: the first line's value is 1 although its points start at entry 0.
    firstPoint[i] = std::uint32_t(entries.size() + 1);
    for (const TdkVector3& p : file.Lines[i].Points) entries.push_back({p.x, p.y, p.z, 0});
  }
  entries.resize(std::size_t(total), Entry{0, 0, 0, 0});
  entries[0].w = std::uint32_t(m);
  // Lines sharing an ID overwrite each other's directory words, so the last one stands; the
  // earlier points remain in the block without a directory entry. Unused IDs keep first point 0
  // and count 0.
  for (std::size_t i = 0; i < l; ++i) {
    const std::size_t id = std::size_t(file.Lines[i].ID);
    entries[2 * id + 1].w = firstPoint[i];
    entries[2 * id + 2].w = std::uint32_t(file.Lines[i].Points.size());
  }
  out.reserve(entries.size() * 16);
  Writer w{out};
  for (const Entry& e : entries) {
    w.F32(e.x);
    w.F32(e.y);
    w.F32(e.z);
    w.U32(e.w);
  }
}

}  // namespace

// Takes the names by value because it sorts them. Refusals are gathered rather than thrown at
// once, so one error lists every bad file.
std::vector<TOBJData> LoadOBJFilesForImport(std::vector<std::string> fileNames) {
  std::sort(fileNames.begin(), fileNames.end(), TextLess);
  std::vector<TOBJData> files;
  std::string refused;
  auto refuse = [&](const std::string& name, const std::string& why) {
    refused += (refused.empty() ? "" : "\n") + name + ": " + why;
  };
  for (const std::string& name : fileNames) {
    // With an error code, status reports failure through its result instead of throwing out of the
    // loop.
    std::error_code ec;
    const auto status = std::filesystem::status(name, ec);
    if (!std::filesystem::exists(status)) {
      refuse(name, "no such file");
      continue;
    }
    if (!std::filesystem::is_regular_file(status)) {
      refuse(name, "not a regular file");
      continue;
    }
    TOBJModel model;
    TOBJData data;
    try {
      if (!model.LoadFromFile(name)) {
        refuse(name, "no such file");
        continue;
      }
      model.BuildIndexedMesh(data.Vertices, data.Indices, data.Spheres, data.Lines);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      refuse(name, std::string("cannot be read as an OBJ file: ") + e.what());
      continue;
    }
    data.Notes = model.LoadNotes();
    if (data.Indices.empty() && data.Spheres.empty() && data.Lines.empty()) {
      if (model.Positions.empty()) {
        refuse(name, "no vertices or faces (is it an OBJ file?)");
      } else {
        // The loader's notes are appended because they may tell why a file with vertices left
        // nothing to import.
        std::string why = "no faces, lines or spheres to import";
        for (const std::string& note : data.Notes) why += "; " + note;
        refuse(name, why);
      }
      continue;
    }
    data.FileName = name;
    const float bounds[6] = {model.BoundsMin.x, model.BoundsMin.y, model.BoundsMin.z,
                             model.BoundsMax.x, model.BoundsMax.y, model.BoundsMax.z};
    std::memcpy(data.Bounds, bounds, sizeof bounds);
    files.push_back(std::move(data));
  }
  if (!refused.empty()) throw EOBJImportError(refused);
  return files;
}

std::vector<std::string> OBJImportNotes(const std::vector<TOBJData>& files) {
  std::vector<std::string> notes;
  for (const TOBJData& f : files)
    for (const std::string& note : f.Notes) notes.push_back(f.FileName + ": " + note);
  return notes;
}

// The index block is made of 32-bit words: the file count, an offset and count per file, then all
// indices. Offsets count words from the block's start. Two files with 3 and 6 indices give 2, 5,
// 3, 8, 6 and then 9 indices, 14 words in all. An empty list gives the single word 0 and leaves
// the other blocks empty.
TOBJImportBlocks BuildOBJImportBlocks(const std::vector<TOBJData>& files) {
  TOBJImportBlocks blocks;
  // Merge: every index is looked up by its vertex's 32 bytes.
  TBinaryVertices merged;
  std::size_t totalIndices = 0;
  for (const TOBJData& f : files) totalIndices += f.Indices.size();
  const std::uint64_t indexWords = 1 + 2 * std::uint64_t(files.size()) + totalIndices;
  CheckBlockSize(4 * indexWords, "index");
  obj_detail::ByteKeyIndex<32, TBinaryVertex> seen(merged, std::min<std::size_t>(totalIndices, 1u << 20));
  std::vector<std::uint32_t> index;
  index.reserve(std::size_t(indexWords));
  index.push_back(std::uint32_t(files.size()));
  std::uint64_t offset = 1 + 2 * std::uint64_t(files.size());
  for (const TOBJData& f : files) {
    index.push_back(std::uint32_t(offset));
    index.push_back(std::uint32_t(f.Indices.size()));
    offset += f.Indices.size();
  }
  for (const TOBJData& f : files)
    for (std::int32_t i : f.Indices) {
      // Checked before the vertex is read, since the indices come from the caller's data.
      if (i < 0 || std::size_t(i) >= f.Vertices.size())
        throw EOBJImportError("Index " + std::to_string(i) + " in " + f.FileName + " names no vertex");
      const TBinaryVertex& v = f.Vertices[std::size_t(i)];
      std::size_t cell = 0;
      std::int32_t at = seen.Find(v, cell);
      if (at < 0) {
        // The position is taken before the push, so it is the new vertex's own. It fits an int32
        // because there are no more merged vertices than indices, whose block size was checked
        // above.
        at = std::int32_t(merged.size());
        merged.push_back(v);
        seen.Insert(cell, at);
      }
      index.push_back(std::uint32_t(at));
    }
  CheckBlockSize(32 * std::uint64_t(merged.size()), "vertex");
  blocks.Vertex.resize(merged.size() * 32);
  // The guard avoids handing memcpy the possibly null pointers of empty vectors.
  if (!merged.empty()) std::memcpy(blocks.Vertex.data(), merged.data(), blocks.Vertex.size());
  Writer iw{blocks.Index};
  blocks.Index.reserve(index.size() * 4);
  for (std::uint32_t v : index) iw.U32(v);
  if (!files.empty()) {
    BuildSphereBlock(files.front(), blocks.Sphere);
    BuildLineBlock(files.front(), blocks.Line);
  }
  return blocks;
}

// The vertex block is stored last, so it wins if a related ID names the selected buffer itself.
// Likewise, when two related IDs are equal, the later of index, sphere and line stays.
bool StoreOBJImportBlocks(TSSBOs& ssbos, std::int32_t selected, const TOBJImportBlocks& blocks) {
  if (selected < 0 || std::size_t(selected) >= ssbos.size()) return false;
  const TSSBO& sel = ssbos[std::size_t(selected)];
  const std::int32_t related[3] = {sel.IndexSSBOID, sel.SphereSSBOID, sel.LineSSBOID};
  const std::vector<std::uint8_t>* streams[3] = {&blocks.Index, &blocks.Sphere, &blocks.Line};
  // Replaces the bytes and size together and raises both change flags. The cast relies on the size
  // checks made while the blocks were built.
  auto store = [](TSSBO& ssbo, const std::vector<std::uint8_t>& bytes) {
    ssbo.Data = bytes;
    ssbo.Size = std::int32_t(bytes.size());
    ssbo.GPUChanged = kLongTrue;
    ssbo.DataModified = kLongTrue;
  };
  for (int k = 0; k < 3; ++k) {
    auto it = std::find_if(ssbos.begin(), ssbos.end(), [&](const TSSBO& s) { return s.ID == related[k]; });
    if (it != ssbos.end()) store(*it, *streams[k]);
  }
  store(ssbos[std::size_t(selected)], blocks.Vertex);
  return true;
}

bool ImportOBJFilesIntoProjectSSBO(std::int32_t selected, const std::vector<std::string>& fileNames,
                                   std::vector<std::string>* notes) {
  std::scoped_lock lock(ProjectLock);
  // Tested before any file is read, so a bad selection costs no loading and leaves `notes`
  // untouched.
  if (selected < 0 || std::size_t(selected) >= Project.SSBOs.size()) return false;
  // Loading and layout come before the first change to the project, so an exception from either
  // leaves it as it was. The lock is held while the files are read.
  const std::vector<TOBJData> files = LoadOBJFilesForImport(fileNames);
  const TOBJImportBlocks blocks = BuildOBJImportBlocks(files);
  if (notes != nullptr) *notes = OBJImportNotes(files);
  Project.Modified = true;
  Project.Changed = true;
  // The result can be ignored: the selection was checked above and the lock has been held since.
  StoreOBJImportBlocks(Project.SSBOs, selected, blocks);
  ResetProjectRuntimeState();
  return true;
}

}  // namespace gd
