// obj-mesh: loads an OBJ file and builds its packed mesh; prints counts and
// bounds as JSON, optionally the model's attributes and faces (--model), and
// writes the four packed arrays (--out PREFIX: PREFIX.vertices,
// PREFIX.indices, PREFIX.spheres as stored; PREFIX.lines as records of ID,
// point count and points). Faces the mesh leaves out and corners that name
// no vertex are counted on standard error.
#include <cmath>
#include <cstdio>

#include "assets/Nodrel.h"
#include "assets/OBJLoader.h"
#include "platform/Files.h"
#include "project/OutputChecks.h"
#include "tools/ToolRegistry.h"

namespace {

using gd::TNodrelItemArray;
using gd::TNodrelItemNumber;
using gd::TNodrelItemObject;

std::unique_ptr<TNodrelItemArray> Numbers(const float* v, std::size_t n) {
  auto a = std::make_unique<TNodrelItemArray>();
  for (std::size_t i = 0; i < n; ++i) a->Add(std::make_unique<TNodrelItemNumber>(double(v[i])));
  return a;
}

template <typename V>
std::unique_ptr<TNodrelItemArray> Flat(const std::vector<V>& list, std::size_t n) {
  std::vector<float> values;
  for (const V& v : list) values.insert(values.end(), &v.x, &v.x + n);
  return Numbers(values.data(), values.size());
}

std::unique_ptr<TNodrelItemArray> Indices(const gd::TOBJIndices& list) {
  auto a = std::make_unique<TNodrelItemArray>();
  for (std::int32_t i : list) a->Add(std::make_unique<TNodrelItemNumber>(i));
  return a;
}

int OBJMesh(const gd::tool::Arguments& args) {
  const std::string file = args[0], prefix = args.Value("--out");
  const bool model = args.Has("--model");
  if (!prefix.empty())
    for (const char* kind : {".vertices", ".indices", ".spheres", ".lines"})
      gd::CheckOutputFile(prefix + kind, {.Files = {file}});
  gd::TOBJModel m;
  if (!m.LoadFromFile(file)) throw std::runtime_error("cannot open " + file);
  // The mesh is still built from the rest, so these are notes, not failures.
  for (const std::string& note : m.LoadNotes())
    std::fprintf(stderr, "glimmerdock-tool obj-mesh: %s: %s\n", file.c_str(), note.c_str());
  gd::TBinaryVertices vertices;
  gd::TBinaryIndices indices;
  gd::TBinarySpheres spheres;
  gd::TBinaryLines lines;
  m.BuildIndexedMesh(vertices, indices, spheres, lines);

  TNodrelItemObject out;
  const std::pair<const char*, std::size_t> counts[] = {
      {"positions", m.Positions.size()}, {"normals", m.Normals.size()},     {"texCoords", m.TexCoords.size()},
      {"groups", m.Groups.size()},       {"materials", m.Materials.size()}, {"triangleVertices", m.TriangleVertices.size()},
      {"vertices", vertices.size()},     {"indices", indices.size()},       {"spheres", spheres.size()},
      {"lines", lines.size()}};
  for (const auto& [name, n] : counts) out.Add(name, std::make_unique<TNodrelItemNumber>(double(n)));
  gd::TdkVector3 lo{}, hi{};
  for (std::size_t i = 0; i < m.Positions.size(); ++i) {
    const auto& p = m.Positions[i];
    lo = i ? gd::TdkVector3{std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)} : p;
    hi = i ? gd::TdkVector3{std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)} : p;
  }
  out.Add("boundsMin", Numbers(&lo.x, 3));
  out.Add("boundsMax", Numbers(&hi.x, 3));
  if (model) {
    out.Add("v", Flat(m.Positions, 3));
    out.Add("vc", Flat(m.Colors, 3));
    out.Add("vn", Flat(m.Normals, 3));
    out.Add("vt", Flat(m.TexCoords, 2));
    auto faces = std::make_unique<TNodrelItemArray>();
    for (const auto& g : m.Groups)
      for (const auto& o : g.Objects)
        for (const auto& p : o.Parts)
          for (const auto& f : p.Faces) {
            auto face = std::make_unique<TNodrelItemObject>();
            face->Add("group", std::make_unique<gd::TNodrelItemString>(g.Name));
            face->Add("object", std::make_unique<gd::TNodrelItemString>(o.Name));
            face->Add("material", std::make_unique<TNodrelItemNumber>(p.Material));
            face->Add("v", Indices(f.PositionIndices));
            face->Add("vt", Indices(f.TexCoordIndices));
            face->Add("vn", Indices(f.NormalIndices));
            faces->Add(std::move(face));
          }
    out.Add("faces", std::move(faces));
  }
  // The model and its material libraries are read: no output may be one.
  if (!prefix.empty())
    gd::CheckOutputsBeforeWriting({prefix + ".vertices", prefix + ".indices", prefix + ".spheres", prefix + ".lines"});
  const std::string text = gd::NodrelToCompactJSON(&out) + "\n";
  gd::tool::WriteStdout(text.data(), text.size());
  if (!prefix.empty()) {
    // The four arrays belong together: made in a work folder beside them
    // and moved in at once, so a stop leaves the old set or the new one.
    const std::filesystem::path at = prefix;
    const std::string stem = at.filename().string();
    gd::platform::StagedFiles staged(at.parent_path());
    const auto stage = [&](const char* kind, const void* data, std::size_t size) {
      gd::platform::WriteWholeFile(staged.WorkFolder() / (stem + kind), data, size);
    };
    stage(".vertices", vertices.data(), vertices.size() * sizeof(gd::TBinaryVertex));
    stage(".indices", indices.data(), indices.size() * sizeof(std::int32_t));
    stage(".spheres", spheres.data(), spheres.size() * sizeof(gd::TBinarySphere));
    std::vector<std::uint8_t> bytes;
    auto put = [&](const void* p, std::size_t n) {
      bytes.insert(bytes.end(), static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
    };
    for (const gd::TBinaryLine& l : lines) {
      const auto count = static_cast<std::int32_t>(l.Points.size());
      put(&l.ID, 4);
      put(&count, 4);
      put(l.Points.data(), l.Points.size() * sizeof(gd::TdkVector3));
    }
    stage(".lines", bytes.data(), bytes.size());
    staged.Commit({stem + ".vertices", stem + ".indices", stem + ".spheres", stem + ".lines"});
  }
  return 0;
}

}  // namespace

GD_TOOL_COMMAND("obj-mesh", "FILE.obj [--model] [--out PREFIX]", OBJMesh);
