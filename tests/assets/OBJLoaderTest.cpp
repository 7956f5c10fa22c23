/*
 * Checks how OBJ and MTL text becomes a TOBJModel, then an indexed mesh, and finally the output of
 * a command line tool. The loader tests write short texts into a temporary directory, load them
 * from there and compare the parsed lists with values worked out by hand. The mesh tests pass a
 * loaded model to BuildIndexedMesh, or call the packing functions directly with tables of expected
 * bytes. One test sends parsed models as JSON to a Python script that reads the same files with
 * tinyobjloader. The last two run the tool as a separate process and judge its exit code, JSON,
 * array files and error lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "assets/Nodrel.h"
#include "assets/OBJLoader.h"
#include "tests/support/TestSupport.h"

namespace gd {
namespace {

// Holds the directory together with the model because a test writes and loads further files there
// after the first load.
struct Loaded {
  test::TempDir dir;
  TOBJModel model;
};

// The material file is written before the load, since the OBJ text refers to it by name. A failed
// load is reported with EXPECT_TRUE because the ASSERT macros need a function that returns void;
// the caller still receives a model.
std::unique_ptr<Loaded> LoadOBJ(const std::string& obj, const std::string& mtlName = {}, const std::string& mtl = {}) {
  auto l = std::make_unique<Loaded>();
  if (!mtlName.empty()) test::WriteText(l->dir / mtlName, mtl);
  test::WriteText(l->dir / "m.obj", obj);
  EXPECT_TRUE(l->model.LoadFromFile(l->dir / "m.obj"));
  return l;
}

// Flattens the four levels in storage order, so tests can address faces by one index. The pointers
// refer into m: the model must outlive them and its lists must not change meanwhile.
std::vector<const TOBJFace*> Faces(const TOBJModel& m) {
  std::vector<const TOBJFace*> out;
  for (const auto& g : m.Groups)
    for (const auto& o : g.Objects)
      for (const auto& p : o.Parts)
        for (const auto& f : p.Faces) out.push_back(&f);
  return out;
}

TEST(OBJLoader, FacesIndicesAndStructure) {
  // Five positions are given, so position indices 0 to 4 exist. The seven "f" lines give eight
  // faces, because the quad is split in two while the five-cornered face stays one entry.
  auto l = LoadOBJ(
      "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 2 2 0.5 0 0\nvt 0 0\nvt 1 0\nvn 0 0 1\n"
      "g first\n"
      "f 1/2/3 4/5/6 7/8/9\n"
      "f 1//1 2//1 3//1\n"
      "f 1 2 3 4\n"
      "f 1 2 3 4 5\n"
      "f -1 -2 -3\n"
      "f 1/1 2 3/2\n"
      "f 0 9 3\n"
      "o thing\nl 1 2 -1\n");
  const TOBJModel& m = l->model;
  ASSERT_EQ(m.Groups.size(), 1u);  // "g" right after the start reuses the first group
  EXPECT_EQ(m.Groups[0].Name, "first");
  // A "v" line with just three numbers still gets a colour entry, with red at 1; the fifth vertex
  // carries its own colour in numbers four to six.
  EXPECT_EQ(m.Colors[0].x, 1.0f);
  EXPECT_EQ(m.Colors[4].x, 0.5f);
  EXPECT_EQ(m.Colors[4].y, 0.0f);
  const auto faces = Faces(m);
  ASSERT_EQ(faces.size(), 8u);
  // Indices are stored as written minus one, even where they point past the end: 7 becomes 6
  // although there are five positions.
  EXPECT_EQ(faces[0]->PositionIndices, (TOBJIndices{0, 3, 6}));
  EXPECT_EQ(faces[0]->TexCoordIndices, (TOBJIndices{1, 4, 7}));
  // When no corner names a texture coordinate the whole list is empty, so code reading it must
  // test for that before indexing.
  EXPECT_EQ(faces[1]->TexCoordIndices, TOBJIndices{});
  EXPECT_EQ(faces[1]->NormalIndices, (TOBJIndices{0, 0, 0}));
  EXPECT_EQ(faces[2]->PositionIndices, (TOBJIndices{0, 1, 2}));
  // The second half of the quad runs 2, 3, 0 and shares the diagonal 0-2 with the first half,
  // which keeps the winding.
  EXPECT_EQ(faces[3]->PositionIndices, (TOBJIndices{2, 3, 0}));
  EXPECT_EQ(faces[4]->VertexCount, 5);
  EXPECT_EQ(faces[5]->PositionIndices, (TOBJIndices{4, 3, 2}));  // counted back from the end
  EXPECT_EQ(faces[6]->TexCoordIndices, (TOBJIndices{0, -1, 1}));  // a gap is absent, not index 0
  EXPECT_EQ(faces[7]->PositionIndices, (TOBJIndices{-1, 8, 2}));
  EXPECT_EQ(m.FacesLeftOut, 1u);          // f 1 2 3 4 5
  EXPECT_EQ(m.CornersWithoutVertex, 3u);  // 7/8/9 of five vertices; 0 and 9 of "f 0 9 3"
  ASSERT_EQ(m.Groups[0].Objects.size(), 2u);
  EXPECT_EQ(m.Groups[0].Objects[1].Name, "thing");
  // Negative indices work in "l" lines as well: with five positions, -1 becomes 4.
  EXPECT_EQ(m.Groups[0].Objects[1].Parts[0].Lines[0].PositionIndices, (TOBJIndices{0, 1, 4}));
  // Every corner refers to an existing triangle vertex, whatever the indices.
  for (const auto& o : m.Groups[0].Objects)
    for (const auto& p : o.Parts)
      for (std::int32_t i : p.TriangleVertexIndices) EXPECT_LT(std::size_t(i), m.TriangleVertices.size());
}

TEST(OBJLoader, NumbersErrorsAndMissingFiles) {
  auto l = LoadOBJ("v 1  2 x\nvt\t0.5\t\t0.25\n");
  EXPECT_EQ(l->model.Positions[0].y, 2.0f);  // runs of blanks separate
  // A coordinate that cannot be read becomes NaN and the load goes on, unlike a bad face index,
  // which throws further down.
  EXPECT_TRUE(std::isnan(l->model.Positions[0].z));
  EXPECT_EQ(l->model.TexCoords[0].y, 0.25f);
  TOBJModel m;
  EXPECT_FALSE(m.LoadFromFile(l->dir / "none.obj"));
  EXPECT_FALSE(m.LoadFromFile(l->dir.Path()));  // a folder is no file
  test::WriteText(l->dir / "bad.obj", "v 0 0 0\nf 1 2 x\n");
  // Caught by hand rather than with EXPECT_THROW so that the message can be compared too;
  // ADD_FAILURE is reached when nothing was thrown.
  try {
    m.LoadFromFile(l->dir / "bad.obj");
    ADD_FAILURE();
  } catch (const EOBJConvertError& e) {
    EXPECT_STREQ(e.what(), "\"x\" is an invalid integer");
  }
  // Entries of an "l" line are read as whole integers. The slash form that a face corner may use
  // is refused here.
  test::WriteText(l->dir / "bad.obj", "l 1/2\n");
  EXPECT_THROW(m.LoadFromFile(l->dir / "bad.obj"), EOBJConvertError);
}

TEST(OBJLoader, MaterialsAndParts) {
  auto l = LoadOBJ(
      "usemtl red\n"  // before any object: the object and its part are made
      "mtllib my lib.mtl\n"
      "v 0 0 0\nv 1 0 0\nv 0 1 0\n"
      "f 1 2 3\n"
      "usemtl red\nf 1 2 3\nusemtl red\nf 1 2 3\nusemtl blue\nf 1 2 3\nusemtl nothing\nf 1 2 3\n",
      "my lib.mtl",
      "# c\nnewmtl red\nKd 1 0 0\nNs 12\nmap_Kd tex/a.png\nnewmtl blue\nKD 0 0 1\nillum 2\n");
  const TOBJModel& m = l->model;
  // The library name contains a blank, so finding both materials shows that the rest of the
  // "mtllib" line is taken as one file name.
  ASSERT_EQ(m.Materials.size(), 2u);
  EXPECT_EQ(m.Materials[0].Shininess, 12.0f);
  // The forward slash of the MTL text is stored as a backslash, so comparisons with this name must
  // use that form.
  EXPECT_EQ(m.Materials[0].TextureFileName, "tex\\a.png");
  EXPECT_EQ(m.Materials[0].TextureState, -1);
  // The key is written "KD" in the text: MTL keywords match regardless of case.
  EXPECT_EQ(m.Materials[1].Diffuse.z, 1.0f);
  const auto& parts = m.Groups[0].Objects[0].Parts;
  // The first "usemtl red" stands before the library line, and the second one opens a new part
  // although both parts show material 0. The third repeats the current material and adds nothing.
  // "nothing" is not in the library, so its face joins the blue part, which ends up with two.
  ASSERT_EQ(parts.size(), 3u);  // faces before "usemtl" use material 0; unchanged materials add no part
  EXPECT_EQ(parts[0].Material, 0);
  EXPECT_EQ(parts[0].Faces.size(), 1u);
  EXPECT_EQ(parts[1].Material, 0);
  EXPECT_EQ(parts[1].Faces.size(), 2u);
  EXPECT_EQ(parts[2].Material, 1);
  EXPECT_EQ(parts[2].Faces.size(), 2u);
}

TEST(OBJLoader, NormalsTangentsAndCornerSharing) {
  // Two triangles sharing an edge, no normals in the file: smooth normals.
  auto l = LoadOBJ("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\nvt 0.5 0.5\n"
                   "f 1/1 2/2 3/3\nf 2/2 4/4 3/3\nf 1/5 2/2 3/3\n");
  // The nine corners name five distinct position and texture pairs: 1/1, 2/2, 3/3, 4/4 and 1/5.
  const TOBJModel& m = l->model;
  ASSERT_EQ(m.Normals.size(), 4u);
  // One normal is made for each of the four positions. The absolute value accepts either direction
  // along Z, so this check does not fix the sign.
  for (const auto& n : m.Normals) EXPECT_NEAR(std::fabs(n.z), 1.0f, 1e-6f);
  // The surface lies in the plane z = 0, so a unit tangent must have its full length in x and y; a
  // z part would make this sum too small.
  EXPECT_NEAR(m.Tangents[0].x * m.Tangents[0].x + m.Tangents[0].y * m.Tangents[0].y, 1.0f, 1e-5f);
  // Shared corners are one vertex; a corner that differs only in its
  // texture coordinate stays a vertex of its own.
  EXPECT_EQ(m.TriangleVertices.size(), 5u);

  auto withNormals = LoadOBJ("v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 -1\nf 1//1 2//1 3//1\n");
  EXPECT_EQ(withNormals->model.Normals.size(), 1u);  // file normals stay as read
  // The right-handed product of the edges (1,0,0) and (0,1,0) points to +Z, yet -Z is expected,
  // the direction of the file's "vn" line.
  EXPECT_NEAR(Faces(withNormals->model)[0]->FaceNormal.z, -1.0f, 1e-6f);
}

TEST(OBJMesh, PackingTables) {
  struct Colour {
    double r, g, b;
    std::uint8_t want[4];
  };
  // The largest channel sets a shared exponent. For (0.5, 0.25, 1) the largest is 1 = 0.5 * 2^1,
  // so each channel is scaled by 128, giving 64, 32 and 128, and the exponent is stored as 1 + 128
  // = 129. A negative or NaN channel counts as 0 and leaves the others alone, while the infinite
  // one turns the whole colour to zeros.
  const Colour colours[] = {
      {0.5, 0.25, 1.0, {64, 32, 128, 129}}, {1, 1, 1, {128, 128, 128, 129}}, {0.5, 0.5, 0.5, {128, 128, 128, 128}},
      {0, 0, 0, {0, 0, 0, 0}},              {NAN, 1, 1, {0, 128, 128, 129}}, {INFINITY, 0, 0, {0, 0, 0, 0}},
      {-1, 2, 0, {0, 128, 0, 130}},
  };
  for (const Colour& c : colours) {
    std::uint8_t out[4];
    PackRGBE(c.r, c.g, c.b, out);
    EXPECT_EQ(std::memcmp(out, c.want, 4), 0)
        << c.r << " " << c.g << " " << c.b << ": " << int(out[0]) << " " << int(out[1]) << " " << int(out[2]) << " "
        << int(out[3]);
  }
  struct Frame {
    TdkVector3 t, b, n;
    std::uint16_t want[4];
  };
  // The frame is stored as a rotation quaternion x, y, z, w, with 32768 standing for 0 and 65535
  // for 1. A quarter turn about Z has z = w = 0.7071, and 0.7071 * 32767 rounds to 23170. Zero or
  // NaN axes give the identity rotation instead of garbage.
  const Frame frames[] = {
      {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {32768, 32768, 32768, 65535}},
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {32768, 32768, 32768, 65535}},
      {{NAN, 0, 0}, {0, 1, 0}, {0, 0, 1}, {32768, 32768, 32768, 65535}},
      {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {32768, 32768, 32768 + 23170, 32768 + 23170}},  // 90 degrees about Z
  };
  for (const Frame& f : frames) {
    std::uint16_t out[4];
    PackTangentFrame(f.t, f.b, f.n, out);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], f.want[i]) << i;
  }
}

TEST(OBJMesh, SpecialObjectsAndVertices) {
  auto l = LoadOBJ(
      "mtllib m.mtl\n"
      "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
      "o mesh\nusemtl half\nf 1 2 3 4\n"
      "o MetaSphere_0042\nf 1 2 3\nf 5 6 7\nf 4 8 7\n"
      "o METASPHERE0042\nf 1 2 3\n"
      "o metaline.0007\nl 1 2 -1 99\n"
      "o METASPHERE_0001\n",
      "m.mtl", "newmtl half\nKd 0.5 0.5 0.5\n");
  TBinaryVertices vertices;
  TBinaryIndices indices;
  TBinarySpheres spheres;
  TBinaryLines lines;
  // An object name selects its output: the prefix matches regardless of case and needs "_" or "."
  // before the number, which becomes the ID. "METASPHERE0042" has no separator, so it is treated
  // as ordinary mesh.
  l->model.BuildIndexedMesh(vertices, indices, spheres, lines);
  ASSERT_EQ(indices.size(), 9u);  // the quad and the unseparated name's triangle
  // The second object's part has material 0 too ("half"), so its corners
  // repeat the quad's vertices byte for byte.
  EXPECT_EQ(vertices.size(), 4u);
  const std::uint8_t grey[4] = {128, 128, 128, 128};
  // Index 6 is the first corner after the quad's two triangles. Kd 0.5 in each channel packs to
  // 128 with exponent byte 128, as in the table of PackingTables.
  EXPECT_EQ(std::memcmp(vertices[std::size_t(indices[6])].Color, grey, 4), 0);
  ASSERT_EQ(spheres.size(), 2u);
  EXPECT_EQ(spheres[0].ID, 42);
  // The three faces touch all eight cube corners, vertex 7 twice. The centre is that of the
  // bounds; averaging the nine face corners would give 5/9 on x.
  EXPECT_FLOAT_EQ(spheres[0].Centre[0], 0.5f);
  EXPECT_FLOAT_EQ(spheres[0].Radius, 0.5f);  // a unit cube: half its edge
  EXPECT_EQ(spheres[1].ID, 1);
  EXPECT_EQ(spheres[1].Radius, 0.0f);  // no triangles
  // BoundsMax keeps what was worked out last, so the order of objects in the file decides it. The
  // empty sphere comes last and leaves 0, not the cube's 1.
  EXPECT_EQ(l->model.BoundsMax.x, 0.0f);  // the last sphere's bounds
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].ID, 7);
  ASSERT_EQ(lines[0].Points.size(), 3u);  // index 99 names no position
  EXPECT_EQ(lines[0].Points[2].z, 1.0f);
  // 32768 stands for zero, so this requires the quaternion's w to be strictly positive in each
  // vertex.
  for (const TBinaryVertex& v : vertices) EXPECT_GE(v.Tangent[3], 32769);
}

// Attributes and faces against python's tinyobjloader (no triangulation; our
// quads are split the same way for the comparison).
TEST(OBJLoader, AgainstTinyObjLoader) {
  test::TempDir dir;
  test::WriteText(dir / "mat.mtl", "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n");
  const std::string files[] = {
      "mtllib mat.mtl\nv 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 1 1 0 0 0 1\nv 0 1 0 0.5 0.5 0.5\nvt 0 0\nvt 1 0\nvt 1 1\n"
      "vn 0 0 1\nvn 0 1 0\nf 1 2 3\ng grp\no obj1\nusemtl red\nf 1/1/1 2/2/1 3/3/2 4/1/2\nf -4//-1 -3//-2 -2//-1\n"
      "usemtl blue\nf\t1\t3   4\ng other\nusemtl red\nf 4/3 3/2 2/1\nusemtl blue\nf 2 3 4 1\n",
      "v 1 2 3\nv 4 5 6\nv 7 8 9\nv 1.5e2 -2.25 1e-3\nvt 0.1 0.2 0.3\nvn 1 0 0\nvn 0 1 0\nvn 0 0 1\n"
      "f 1/1/1 2/1/2 3/1/3\nf 2//3 3//2 4//1\nf -1 -2 -3 -4\no a\nf 4 3 2\n",
  };
  std::string json = "[";
  for (std::size_t i = 0; i < std::size(files); ++i) {
    const auto path = dir / ("t" + std::to_string(i) + ".obj");
    test::WriteText(path, files[i]);
    TOBJModel m;
    ASSERT_TRUE(m.LoadFromFile(path));
    TNodrelItemObject o;
    o.Add("file", std::make_unique<TNodrelItemString>(path.string()));
    // Reads n consecutive floats starting at x, which relies on the members lying next to each
    // other in order. Texture coordinates pass 2, so a third value such as 0.3 in the second file
    // is not compared.
    auto flat = [](const auto& list, int n) {
      auto a = std::make_unique<TNodrelItemArray>();
      for (const auto& v : list) {
        const float* f = &v.x;
        for (int k = 0; k < n; ++k) a->Add(std::make_unique<TNodrelItemNumber>(f[k]));
      }
      return a;
    };
    o.Add("v", flat(m.Positions, 3));
    o.Add("c", flat(m.Colors, 3));
    o.Add("vt", flat(m.TexCoords, 2));
    auto faces = std::make_unique<TNodrelItemArray>();
    for (const auto& g : m.Groups)
      for (const auto& ob : g.Objects)
        for (const auto& p : ob.Parts)
          for (const auto& f : p.Faces) {
            // One row is the material followed by position, texture and normal index for each
            // corner, ten numbers for a triangle. The script builds its rows in the same order, so
            // both sides must change together.
            auto face = std::make_unique<TNodrelItemArray>();
            face->Add(std::make_unique<TNodrelItemNumber>(p.Material));
            for (int k = 0; k < f.VertexCount; ++k) {
              face->Add(std::make_unique<TNodrelItemNumber>(f.PositionIndices[std::size_t(k)]));
              // An absent list is written as -1 per corner, the value tinyobjloader gives for a
              // missing index.
              face->Add(std::make_unique<TNodrelItemNumber>(f.TexCoordIndices.empty() ? -1 : f.TexCoordIndices[std::size_t(k)]));
              face->Add(std::make_unique<TNodrelItemNumber>(f.NormalIndices.empty() ? -1 : f.NormalIndices[std::size_t(k)]));
            }
            faces->Add(std::move(face));
          }
    o.Add("f", std::move(faces));
    json += (i ? "," : "") + NodrelToCompactJSON(&o);
  }
  json += "]";
  // File normals are compared separately: our model keeps them, and with
  // none in the file it holds generated ones.
  const char* script = R"(
import json, sys, math
import tinyobjloader as t
ok = True
def same(a, b):
    return len(a) == len(b) and all(abs(x - y) <= 1e-6 * max(1, abs(y)) for x, y in zip(a, b))
for case in json.load(sys.stdin):
    r = t.ObjReader(); c = t.ObjReaderConfig(); c.triangulate = False
    assert r.ParseFromFile(case['file'], c), r.Error()
    a = r.GetAttrib()
    for key, theirs in (('v', a.vertices), ('c', a.colors), ('vt', a.texcoords)):
        if not same(case[key], list(theirs)):
            print(case['file'], key, case[key], list(theirs)); ok = False
    faces = []
    for s in r.GetShapes():
        idx = list(s.mesh.indices); pos = 0
        for n, mat in zip(s.mesh.num_face_vertices, s.mesh.material_ids):
            corners = [(i.vertex_index, i.texcoord_index, i.normal_index) for i in idx[pos:pos + n]]
            pos += n
            # Faces before any usemtl keep material 0 in our model.
            mat = max(mat, 0)
            if n == 4:
                faces.append([mat] + [x for k in (0, 1, 2) for x in corners[k]])
                faces.append([mat] + [x for k in (2, 3, 0) for x in corners[k]])
            else:
                faces.append([mat] + [x for k in range(n) for x in corners[k]])
    if faces != case['f']:
        print(case['file'], 'faces', case['f'], faces); ok = False
print('ok' if ok else 'mismatch')
)";
  const auto run = test::RunProgram({test::kPython, "-c", script}, {}, json);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The script exits with 0 even after printing a mismatch, so the output has to be checked as
  // well as the exit code.
  EXPECT_EQ(run.out, "ok\n");
}

TEST(OBJMesh, CommandWritesTheArrays) {
  test::TempDir dir;
  test::WriteText(dir / "m.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\no METASPHERE_0003\nf 1 2 3\n"
                                 "o METALINE_0004\nl 1 2\n");
  const std::string tool = (test::BinDir() / "glimmerdock-tool").string();
  const auto run = test::RunProgram({tool, "obj-mesh", (dir / "m.obj").string(), "--model", "--out", (dir / "out").string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto tree = NodrelParse(run.out, 0, TNodrelEncoding::neUTF8);
  const auto& o = static_cast<const TNodrelItemObject&>(*tree);
  EXPECT_EQ(NodrelGetInt64(o.GetValue("indices"), 0), 6);
  EXPECT_EQ(NodrelGetInt64(o.GetValue("spheres"), 0), 1);
  // The quad and the sphere's triangle both reach (1,1,0), so the value is the same whichever of
  // them set the bounds last.
  EXPECT_EQ(NodrelToCompactJSON(o.GetValue("boundsMax")), "[1,1,0]");
  // Two triangles from the quad plus the sphere's own: this list includes faces that add nothing
  // to "indices".
  EXPECT_EQ(static_cast<const TNodrelItemArray*>(o.GetValue("faces"))->Count(), 3);
  EXPECT_EQ(std::filesystem::file_size(dir / "out.indices"), 6u * 4);
  EXPECT_EQ(std::filesystem::file_size(dir / "out.vertices"), 4u * 32);
  EXPECT_EQ(std::filesystem::file_size(dir / "out.spheres"), 20u);
  // A line takes 8 bytes ahead of its points and 12 for each point, three floats.
  EXPECT_EQ(std::filesystem::file_size(dir / "out.lines"), 8u + 2 * 12);
  const auto missing = test::RunProgram({tool, "obj-mesh", (dir / "none.obj").string()});
  EXPECT_EQ(missing.exitCode, 1);
}

// Faces the mesh cannot use are counted, not dropped in silence; a face may
// name vertices that later lines give.
TEST(OBJMesh, CommandCountsWhatItLeavesOut) {
  test::TempDir dir;
  const std::string tool = (test::BinDir() / "glimmerdock-tool").string();
  // In the second case three triangles remain, hence 9 indices. The faces with six and two corners
  // are left out; 9, 0 and -7 name no vertex among three, but those faces still count in the mesh.
  // The first and third cases pin the singular wording.
  struct Case {
    const char* obj;
    std::int64_t indices;
    std::vector<std::string> notes;  // on standard error
  } cases[] = {
      {"v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 2 0\nf 1 2 3 4 5\n", 0, {": 1 face left out ("}},
      {"f 1 2 3\nv 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3 1 2 3\nf 1 2\nf 1 2 9\nf 0 -7 3\n",
       9,
       {": 2 faces left out (", ": 3 face corners name a vertex the file does not have"}},
      {"v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 4\n", 3, {": 1 face corner names a vertex the file does not have"}},
      {"v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n", 6, {}},
  };
  for (const Case& c : cases) {
    test::WriteText(dir / "m.obj", c.obj);
    const auto run = test::RunProgram({tool, "obj-mesh", (dir / "m.obj").string()});
    EXPECT_EQ(run.exitCode, 0) << c.obj << run.err;
    const auto tree = NodrelParse(run.out, 0, TNodrelEncoding::neUTF8);
    EXPECT_EQ(NodrelGetInt64(static_cast<const TNodrelItemObject&>(*tree).GetValue("indices"), 0), c.indices) << c.obj;
    for (const std::string& note : c.notes)
      EXPECT_NE(run.err.find("m.obj" + note), std::string::npos) << c.obj << run.err;
    // Counting line ends makes sure no message appears beyond the expected ones; the last case
    // must leave standard error empty.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), std::ptrdiff_t(c.notes.size())) << c.obj << run.err;
  }
}

}  // namespace
}  // namespace gd
