// Accessor decoding against outside readers: numpy (the glTF alignment rule,
// matrix column padding included) and @gltf-transform/core, on generated
// fixtures, their GLB and gltfpack variants and the public sample models.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "assets/DoubleText.h"
#include "assets/Nodrel.h"
#include "assets/Scenova.h"
#include "platform/Files.h"
#include "tests/support/TestSupport.h"

namespace gd {
namespace {

namespace fs = std::filesystem;
using TDocument = TScenova::TDocument;

// The shared sample models live beside the checkout (../shared/data/gltf);
// worktrees sit deeper, so walk up.
fs::path SampleDir() {
  // Climbs from the source folder towards the root and takes the first ancestor that holds
  // shared/data/gltf, so the nearest copy wins.
  for (fs::path p = test::SourceDir(); !p.empty(); p = p.parent_path()) {
    if (fs::is_directory(p / "shared/data/gltf")) return p / "shared/data/gltf";
    // The parent of a root path is the root itself, so p never becomes empty for an absolute path.
    // Without this break the loop would not end.
    if (p == p.parent_path()) break;
  }
  // Returned without a check that it exists. Iterating over a missing folder throws, so the
  // failure shows up in the callers.
  return "/work/shared/data/gltf";
}

fs::path NodeModules() { return test::SourceDir() / "build/npm/node_modules"; }

// RootPath has to be set before LoadFromStream, because buffers with a relative URI are opened
// during the load and an empty root opens nothing.
std::unique_ptr<TDocument> LoadFile(const fs::path& file) {
  auto doc = std::make_unique<TDocument>();
  doc->RootPath = file.parent_path().string();
  MemoryStream stream(platform::ReadWholeFile(file));
  doc->LoadFromStream(stream);
  return doc;
}

// Equal, or neighbours, as single-precision values.
bool WithinOneUlp(double ours, double theirs) {
  // Both values are narrowed first, so doubles that round to the same float are equal: 16777217
  // becomes 16777216. nextafter steps one float from a towards b and so reaches b only when they
  // are neighbours. NaN fails both comparisons, which is why callers pass NAN as the fallback for
  // a value that is not a number.
  const float a = static_cast<float>(ours), b = static_cast<float>(theirs);
  return a == b || std::nextafter(a, b) == b;
}

// gltf-transform reads matrices of 1- and 2-byte components without their
// column padding; those are checked against numpy only.
bool Padded(const TScenova::TAccessor& a) {
  const auto t = a.Type_;
  const auto c = std::uint16_t(a.ComponentType);
  // 5120 and 5121 are the one-byte component types, 5122 and 5123 the two-byte ones. Matrix
  // columns start on 4-byte boundaries, so a Mat2 column of bytes (2) and a Mat3 column of bytes
  // (3) or shorts (6) need filling, while a Mat2 column of shorts is exactly 4 bytes.
  const bool small = c == 5120 || c == 5121, shorts = c == 5122 || c == 5123;
  return (t == TScenova::TAccessor::TType::Mat2 && small) ||
         (t == TScenova::TAccessor::TType::Mat3 && (small || shorts));
}

// Runs the outside programs once for the whole suite and keeps their parsed output in static
// pointers that the tests only read. The steps depend on each other: the generator writes
// accessors.gltf, the two variants are made from it, and the reader then takes all three together
// with the samples.
class ScenovaOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(fs::exists(NodeModules() / "@gltf-transform/core")) << "run `make npm-deps`";
    dir_ = new test::TempDir();
    // The generator does two jobs: it writes the fixture into the temporary folder and prints the
    // expected values, an array of numbers per accessor, on standard output.
    const auto gen = test::RunProgram(
        {test::kPython, (test::SourceDir() / "tests/assets/data/make_accessor_fixtures.py").string(), dir_->Path().string()});
    ASSERT_EQ(gen.exitCode, 0) << gen.err;
    // release() hands the tree to a raw static pointer, so TearDownTestSuite has to delete it.
    expected_ = NodrelParse(gen.out, 0, TNodrelEncoding::neUTF8).release();
    const auto script = (test::SourceDir() / "tests/assets/data/gltf_transform_read.cjs").string();
    const auto glb = test::RunProgram({"node", script, NodeModules().string(), "--write-glb",
                                       (*dir_ / "accessors.gltf").string(), (*dir_ / "accessors.glb").string()});
    ASSERT_EQ(glb.exitCode, 0) << glb.err;
    const auto pack = test::RunProgram({"gltfpack", "-i", (*dir_ / "accessors.gltf").string(), "-o",
                                        (*dir_ / "packed.glb").string()});
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
    // One node process reads all the files. Its answer is an object keyed by the path strings
    // given here, so the tests must build the same strings to find their entries.
    std::vector<std::string> argv = {"node", script, NodeModules().string()};
    for (const char* f : {"accessors.gltf", "accessors.glb", "packed.glb"}) argv.push_back((*dir_ / f).string());
    for (const auto& e : fs::directory_iterator(SampleDir()))
      if (e.path().extension() == ".gltf" || e.path().extension() == ".glb") argv.push_back(e.path().string());
    const auto read = test::RunProgram(argv);
    ASSERT_EQ(read.exitCode, 0) << read.err;
    theirs_ = NodrelParse(read.out, 0, TNodrelEncoding::neUTF8).release();
  }
  // A failed ASSERT leaves SetUpTestSuite early with the later pointers still null, and deleting
  // null does nothing.
  static void TearDownTestSuite() {
    delete expected_;
    delete theirs_;
    delete dir_;
  }

  // Every accessor of the file decodes as the outside reader read it.
  static void CompareWithGltfTransform(const std::string& file, int& compared, int& validated) {
    // ASSERT macros need a function that returns void, so the counts go back through references. A
    // failed ASSERT leaves only this function, and the calling loop goes on with its next file.
    const auto& all = static_cast<const TNodrelItemObject&>(*theirs_);
    const auto* entry = static_cast<const TNodrelItemObject*>(all.GetValue(file));
    ASSERT_NE(entry, nullptr) << file;
    std::unique_ptr<TDocument> doc;
    ASSERT_NO_THROW(doc = LoadFile(file)) << file;
    // Adds one when the outside validator reported zero errors. The fallback of -1 cannot be
    // mistaken for zero.
    validated += NodrelGetInt64(entry->GetValue("errors"), -1) == 0;
    const auto& accessors = static_cast<const TNodrelItemArray&>(*entry->GetValue("accessors"));
    ASSERT_EQ(accessors.Count(), doc->Accessors.Count()) << file;
    for (std::int64_t i = 0; i < accessors.Count(); ++i) {
      const TScenova::TAccessor& a = doc->Accessors[i];
      // Skipped only after the accessor counts were compared, so padded matrices still have to be
      // present in both readings.
      if (Padded(a)) continue;
      const auto& values = static_cast<const TNodrelItemArray&>(
          *static_cast<const TNodrelItemObject*>(accessors.GetItem(i))->GetValue("values"));
      const std::vector<double> ours = a.DecodeAsDoubleArray(false);
      ASSERT_EQ(std::int64_t(ours.size()), values.Count()) << file << " accessor " << i;
      for (std::int64_t k = 0; k < values.Count(); ++k)
        ASSERT_TRUE(WithinOneUlp(ours[std::size_t(k)], NodrelGetNumber(values.GetItem(k), NAN)))
            << file << " accessor " << i << " value " << k << ": " << ours[std::size_t(k)] << " vs "
            << NodrelGetNumber(values.GetItem(k), NAN);
      // Reached only when all values agreed, so compared counts neither skipped nor failed
      // accessors.
      ++compared;
    }
  }

  static test::TempDir* dir_;
  static TNodrelItem* expected_;
  static TNodrelItem* theirs_;
};

test::TempDir* ScenovaOracle::dir_ = nullptr;
TNodrelItem* ScenovaOracle::expected_ = nullptr;
TNodrelItem* ScenovaOracle::theirs_ = nullptr;

// Stricter than the other comparison: doubles must be equal with no tolerance, and padded matrices
// are included. The size check comes first because the inner loop indexes ours by the expected
// count.
TEST_F(ScenovaOracle, GeneratedAccessorsMatchNumpy) {
  const auto doc = LoadFile(*dir_ / "accessors.gltf");
  const auto& expected = static_cast<const TNodrelItemArray&>(*expected_);
  ASSERT_EQ(expected.Count(), doc->Accessors.Count());
  for (std::int64_t i = 0; i < expected.Count(); ++i) {
    const auto& want = static_cast<const TNodrelItemArray&>(*expected.GetItem(i));
    const std::vector<double> ours = doc->Accessors[i].DecodeAsDoubleArray(false);
    ASSERT_EQ(std::int64_t(ours.size()), want.Count()) << i;
    for (std::int64_t k = 0; k < want.Count(); ++k)
      EXPECT_EQ(ours[std::size_t(k)], NodrelGetNumber(want.GetItem(k), NAN)) << "accessor " << i << " value " << k;
  }
}

TEST_F(ScenovaOracle, GeneratedAccessorsAndVariantsMatchGltfTransform) {
  int compared = 0, validated = 0;
  for (const char* f : {"accessors.gltf", "accessors.glb", "packed.glb"})
    CompareWithGltfTransform((*dir_ / f).string(), compared, validated);
  // A floor on the accessors really compared, so that a run which skipped or lost most of them
  // cannot pass.
  EXPECT_GT(compared, 150);
  EXPECT_GE(validated, 1);  // gltfpack's output is valid glTF
}

TEST_F(ScenovaOracle, SampleModelsMatchGltfTransform) {
  int files = 0, compared = 0, validated = 0;
  // The extension filter must match the one in SetUpTestSuite. A file listed here but not passed
  // to the reader has no entry and fails the lookup.
  for (const auto& e : fs::directory_iterator(SampleDir()))
    if (e.path().extension() == ".gltf" || e.path().extension() == ".glb") {
      CompareWithGltfTransform(e.path().string(), compared, validated);
      ++files;
    }
  EXPECT_GE(files, 11);
  EXPECT_EQ(validated, files);  // every sample is free of validator errors, and each loaded
  EXPECT_GT(compared, 30);
}

// The command-line face prints what the decoder gives.
TEST_F(ScenovaOracle, AccessorCommandPrintsTheDecodedValues) {
  const auto file = *dir_ / "packed.glb";
  const auto doc = LoadFile(file);
  const std::string tool = (test::BinDir() / "glimmerdock-tool").string();
  // The expected text is one number per line, each line ended by a newline, in decoding order.
  for (std::int64_t i = 0; i < doc->Accessors.Count(); ++i) {
    const auto run = test::RunProgram({tool, "gltf-accessor", file.string(), std::to_string(i)});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string want;
    for (double v : doc->Accessors[i].DecodeAsDoubleArray(false)) want += DoubleToString(v) + "\n";
    EXPECT_EQ(run.out, want) << i;
  }
  // With a shape given, the nine numbers are grouped three to a line.
  const auto vec3 = test::RunProgram({tool, "gltf-accessor", (SampleDir() / "Triangle.gltf").string(), "1",
                                      "--shape", "vec3"});
  EXPECT_EQ(vec3.out, "0 0 0\n1 0 0\n0 1 0\n");
  const auto bad = test::RunProgram({tool, "gltf-accessor", file.string(), "99"});
  EXPECT_EQ(bad.exitCode, 1);
  // The 3 is the number of accessors gltfpack leaves in packed.glb, so a change to the fixtures
  // can change this text.
  EXPECT_NE(bad.err.find("INDEX: the document has 3 accessors"), std::string::npos) << bad.err;
}

// Uses no fixture, so it needs the built tool and the sample folder but neither node nor gltfpack.
TEST(ScenovaTool, InfoAndParseCommands) {
  const std::string tool = (test::BinDir() / "glimmerdock-tool").string();
  const auto info = test::RunProgram({tool, "gltf-info", (SampleDir() / "BoxTextured.gltf").string()});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  const auto tree = NodrelParse(info.out, 0, TNodrelEncoding::neUTF8);
  const auto& o = static_cast<const TNodrelItemObject&>(*tree);
  EXPECT_EQ(NodrelGetString(static_cast<const TNodrelItemObject*>(o.GetValue("asset"))->GetValue("generator"), ""),
            "COLLADA2GLTF");
  const auto* images = static_cast<const TNodrelItemArray*>(o.GetValue("images"));
  ASSERT_EQ(images->Count(), 1);
  const auto* image = static_cast<const TNodrelItemObject*>(images->GetItem(0));
  // Either key is enough: the command reports an image's size or the reason it could not be read.
  EXPECT_TRUE(image->GetValue("bytes") || image->GetValue("error"));

  test::TempDir dir;
  test::WriteText(dir / "bad.gltf", R"({"asset":{}})");
  const auto bad = test::RunProgram({tool, "gltf-info", (dir / "bad.gltf").string()});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.err.find("Invalid GLTF document, missing \"version\" field"), std::string::npos) << bad.err;

  const auto parsed = test::RunProgram({tool, "nodrel-parse", "--encoding", "utf8", "-"}, {},
                                       R"({"b":1e21, "a":[true,null,"\u00e9"], "b":-0})");
  EXPECT_EQ(parsed.out, "{\"b\":1e+21,\"a\":[true,null,\"\xC3\xA9\"],\"b\":0}\n");
  const auto failed = test::RunProgram({tool, "nodrel-parse", "-"}, {}, "[1,]");
  EXPECT_EQ(failed.exitCode, 1);
  // The text is four bytes long, so position 5 lies just past its end.
  EXPECT_NE(failed.err.find("Parser error at byte position 5"), std::string::npos);
  // With flags 8 the missing comma is accepted and the two numbers stay separate elements.
  const auto flags = test::RunProgram({tool, "nodrel-parse", "--flags", "8", "-"}, {}, "[1 2]");
  EXPECT_EQ(flags.out, "[1,2]\n");
}

}  // namespace
}  // namespace gd
