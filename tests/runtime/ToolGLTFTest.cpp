// The glTF renderer from outside: gltf-pose against three.js, gltf-render
// pixels against numpy, the BRDF table against a numpy quadrature, and the
// named errors of hostile files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/TestSupport.h"

namespace gd {
namespace {

namespace fs = std::filesystem;

// One binary serves the whole suite: its first argument picks the subcommand (gltf-pose,
// gltf-render, render, gltf-brdf-lut). Results come back as exit code, stdout, stderr or a written
// file.
fs::path GLTFTool() { return test::BinDir() / "glimmerdock-tool"; }
// An empty name gives the folder itself with a trailing separator. The pixel checks pass that to
// Python as a module path, so they can import gltf_fixtures and read the same constants the
// fixtures were generated from.
fs::path Script(const std::string& name) { return test::DataDir() / "runtime" / name; }
// Handed to the node scripts as their first argument. The tests that need three.js assert that it
// is there, so a missing install fails them with a hint instead of skipping them.
fs::path NodeModules() { return test::SourceDir() / "build/npm/node_modules"; }

// Climbs from the source folder towards the root and takes the first ancestor that holds
// shared/data/gltf, so a checkout nested in a larger tree finds data kept beside or above it.
fs::path SampleDir() {
  for (fs::path p = test::SourceDir(); !p.empty(); p = p.parent_path()) {
    if (fs::is_directory(p / "shared/data/gltf")) return p / "shared/data/gltf";
    // The root is its own parent, so without this break an absolute path would loop forever at
    // "/". The empty-path condition of the loop ends the climb for a relative path.
    if (p == p.parent_path()) break;
  }
  // Nothing checks that this fallback exists. If it does not, the directory_iterator in
  // HostileFilesGiveNamedErrors throws and that test fails.
  return "/work/shared/data/gltf";
}

// All tests share one temporary folder, filled once by gltf_fixtures.py. They also write their
// pictures and JSON there under fixed names, so a new test must not reuse a fixture's name for its
// output, and must write a file itself before it reads it.
class ToolGLTF : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Held by pointer so that the folder is made when the suite starts and released in
    // TearDownTestSuite, not during static initialisation and destruction.
    dir_ = new test::TempDir();
    const auto gen = test::RunProgram({test::kPython, Script("gltf_fixtures.py").string(), dir_->Path().string()});
    ASSERT_EQ(gen.exitCode, 0) << gen.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path Fixture(const std::string& name) { return dir_->Path() / name; }
  static test::TempDir* dir_;
};
test::TempDir* ToolGLTF::dir_ = nullptr;

// Matrices within 1e-4 and weights within 1e-5 of three.js, animations
// linear, step and cubic; times before, between, on and after the keys,
// and backwards within one run (the key cache must not matter).
TEST_F(ToolGLTF, PoseMatchesThreeJS) {
  ASSERT_TRUE(fs::exists(NodeModules() / "three")) << "run `make npm-deps`";
  // All times go to one process as a single argument, so state kept between poses would show up as
  // a difference: 5 to 2.2 to 0.6 steps back twice, then 3.1 goes forward again. three.js gets the
  // identical string.
  const std::string times = "-1,0.2,0.75,1,1.5,2.9,3.5,5,2.2,0.6,3.1";
  const fs::path ours = dir_->Path() / "ours.json", theirs = dir_->Path() / "theirs.json";
  for (int animation = 0; animation < 3; ++animation) {
    const auto pose = test::RunProgram({GLTFTool().string(), "gltf-pose", Fixture("pose.glb").string(), "--seconds", times,
                                        "--animation", std::to_string(animation)});
    ASSERT_EQ(pose.exitCode, 0) << pose.err;
    const auto three = test::RunProgram({"node", Script("gltf_pose_three.mjs").string(), NodeModules().string(),
                                         Fixture("pose.glb").string(), std::to_string(animation), times});
    ASSERT_EQ(three.exitCode, 0) << three.err;
    test::WriteText(ours, pose.out);
    test::WriteText(theirs, three.out);
    // worst[0] gathers the largest element difference over node world matrices and skin matrices,
    // worst[1] the one over morph weights, each across all poses. zip stops at the shorter list,
    // which is why the numbers of poses and of weights are asserted. The pair is printed before
    // the last assert so that the failure message shows how far off it was.
    const auto compare = test::RunProgram(
        {test::kPython, "-c",
         "import json, sys\n"
         "a = json.load(open(sys.argv[1]))['poses']; b = json.load(open(sys.argv[2]))['poses']\n"
         "assert len(a) == len(b)\n"
         "worst = [0.0, 0.0]\n"
         "for p, q in zip(a, b):\n"
         "  for n, m in zip(p['nodes'], q['nodes']):\n"
         "    worst[0] = max([worst[0]] + [abs(x - y) for x, y in zip(n['world'], m['world'])])\n"
         "    assert len(n['weights']) == len(m['weights']), (n, m)\n"
         "    worst[1] = max([worst[1]] + [abs(x - y) for x, y in zip(n['weights'], m['weights'])])\n"
         "  for s, t in zip(p['skins'], q['skins']):\n"
         "    for j, k in zip(s, t):\n"
         "      worst[0] = max([worst[0]] + [abs(x - y) for x, y in zip(j, k)])\n"
         "print(worst)\n"
         "assert worst[0] <= 1e-4 and worst[1] <= 1e-5, worst\n",
         ours.string(), theirs.string()});
    EXPECT_EQ(compare.exitCode, 0) << "animation " << animation << ": " << compare.out << compare.err;
  }
}

// Unlit materials under the file's orthographic camera: the opaque quad is
// round(255 x factor) (linear output), the masked one is cut away, the
// blended one mixes by its alpha.
TEST_F(ToolGLTF, UnlitPixelsUnderTheOrthographicCamera) {
  const fs::path png = dir_->Path() / "unlit.png";
  const auto render = test::RunProgram({GLTFTool().string(), "gltf-render", Fixture("unlit.glb").string(), png.string(),
                                        "--size", "64x64", "--camera", "camera"});
  ASSERT_EQ(render.exitCode, 0) << render.err;
  // Pixel centres map to a unit square around the origin with y up: column 0 of 64 lies at 0.5/64
  // - 0.5 = -0.492. `inside` shrinks a rectangle by one pixel and `near` grows it by one, so edge
  // pixels, whose coverage depends on rasterisation, fall in no region. The factor (0.2, 0.6, 0.8)
  // must give 51, 153, 204; the half-transparent yellow over it gives (0.6, 0.8, 0.4), so 153,
  // 204, 102. The masked strip must show the black background.
  const auto check = test::RunProgram(
      {test::kPython, "-c",
       "import sys, numpy as np\nfrom PIL import Image\n"
       "img = np.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(int)\n"
       "h, w, _ = img.shape\n"
       "ys, xs = np.mgrid[0:h, 0:w]\n"
       "x = (xs + 0.5) / w - 0.5; y = 0.5 - (ys + 0.5) / h\n"
       "px = 1.0 / w\n"
       "def inside(x0, y0, x1, y1):\n"
       "  return (x > x0 + px) & (x < x1 - px) & (y > y0 + px) & (y < y1 - px)\n"
       "def near(x0, y0, x1, y1):\n"
       "  return (x > x0 - px) & (x < x1 + px) & (y > y0 - px) & (y < y1 + px)\n"
       "opaque = inside(-0.4, -0.3, 0.1, 0.35); blend = inside(0.0, -0.2, 0.4, 0.2)\n"
       "nearOpaque = near(-0.4, -0.3, 0.1, 0.35); nearBlend = near(0.0, -0.2, 0.4, 0.2)\n"
       "masked = inside(-0.45, -0.45, 0.45, -0.35)\n"
       "def expect(region, rgb):\n"
       "  d = np.abs(img[region] - np.array(rgb)).max()\n"
       "  assert region.sum() > 0 and d <= 1, (rgb, d, img[region][:3])\n"
       "f = np.array([0.2, 0.6, 0.8])\n"
       "expect(opaque & ~nearBlend, np.round(255 * f))\n"
       "expect(masked, [0, 0, 0])\n"
       "expect(blend & ~nearOpaque, np.round(255 * np.array([0.5, 0.5, 0.0])))\n"
       "expect(blend & opaque, np.round(255 * (0.5 * np.array([1, 1, 0]) + 0.5 * f)))\n",
       png.string()});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

// A NEAREST texture under KHR_texture_transform: each pixel shows the
// sRGB-decoded texel at the transformed coordinates numpy computes.
TEST_F(ToolGLTF, TextureTransformPixels) {
  const fs::path png = dir_->Path() / "textured.png";
  const auto render = test::RunProgram({GLTFTool().string(), "gltf-render", Fixture("textured.glb").string(),
                                        png.string(), "--size", "64x64", "--camera", "camera"});
  ASSERT_EQ(render.exitCode, 0) << render.err;
  // The camera sees -0.5..0.5 of a quad whose coordinates run over -1..1, so untransformed u and v
  // cover only 0.25..0.75. They are rotated, scaled and offset in that order, wrapped with % 1 as
  // a repeating texture is, and multiplied by 4 to index the 4x4 texels, row (v) first. `clear`
  // drops pixels within 0.15 texel of a texel border, where a rounding difference could pick the
  // neighbour; more than 1000 of the 4096 pixels must remain, so the comparison cannot become
  // empty.
  const auto check = test::RunProgram(
      {test::kPython, "-c",
       "import sys, math, numpy as np\nfrom PIL import Image\n"
       "sys.path.insert(0, sys.argv[2]); import gltf_fixtures as g\n"
       "img = np.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(float)\n"
       "h, w, _ = img.shape\n"
       "tex = np.array(g.TEXTURE, dtype=float).reshape(4, 4, 4)[:, :, :3] / 255\n"
       "lin = np.where(tex < 0.04045, tex / 12.92, ((tex + 0.055) / 1.055) ** 2.4)\n"
       "t = g.TRANSFORM; r = t['rotation']; (a, b) = t['offset']; (s, q) = t['scale']\n"
       "ys, xs = np.mgrid[0:h, 0:w]\n"
       "x = (xs + 0.5) / w - 0.5; y = 0.5 - (ys + 0.5) / h\n"
       "u = (x + 1) / 2; v = (1 - y) / 2\n"
       "u2 = s * (u * math.cos(r) + v * math.sin(r)) + a\n"
       "v2 = q * (-u * math.sin(r) + v * math.cos(r)) + b\n"
       "fu = (u2 % 1.0) * 4; fv = (v2 % 1.0) * 4\n"
       "clear = (np.abs(fu - np.round(fu)) > 0.15) & (np.abs(fv - np.round(fv)) > 0.15)\n"
       "expected = np.round(255 * lin[np.floor(fv).astype(int) % 4, np.floor(fu).astype(int) % 4])\n"
       "d = np.abs(img - expected).max(axis=2)[clear]\n"
       "assert clear.sum() > 1000 and d.max() <= 1, (clear.sum(), d.max())\n",
       png.string(), Script("").string()});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

// Box over plane under a directional, a spot and a point light, seen from
// above: the box's shadow footprint (numpy casts rays to the light) is
// darker than half its lit surroundings, and lit with shadows off.
TEST_F(ToolGLTF, ShadowFootprints) {
  for (const char* kind : {"directional", "spot", "point"}) {
    const std::string file = Fixture(std::string("shadows_") + kind + ".glb").string();
    const fs::path on = dir_->Path() / "on.png", off = dir_->Path() / "off.png";
    // Both pictures use the same file, camera and map size and differ only in --shadows, so a dark
    // footprint in one and not in the other must come from the shadow pass and not from the
    // shading.
    for (const auto& [png, shadows] : {std::pair{on, true}, std::pair{off, false}}) {
      std::vector<std::string> argv = {GLTFTool().string(), "gltf-render", file, png.string(), "--size", "64x64",
                                       "--camera", "camera", "--shadow-map-size", "256"};
      if (shadows) argv.push_back("--shadows");
      const auto render = test::RunProgram(argv);
      ASSERT_EQ(render.exitCode, 0) << kind << ": " << render.err;
    }
    // The picture covers x and z from -1 to 1, so a pixel is 2/64 wide and r = 3/64 is one and a
    // half pixels. A pixel counts as shadow only if all nine points around it are hidden from the
    // light, and as lit only if none is; the soft or jagged border belongs to neither. `shadowed`
    // is a slab test: the ray meets the box when its last entry tn is not after its first exit tf.
    // A zero direction component divides by zero, which the nan-aware min and max tolerate.
    const auto check = test::RunProgram(
        {test::kPython, "-c",
         "import sys, numpy as np\nfrom PIL import Image\n"
         "sys.path.insert(0, sys.argv[4]); import gltf_fixtures as g\n"
         "on = np.asarray(Image.open(sys.argv[1]).convert('L')).astype(float)\n"
         "off = np.asarray(Image.open(sys.argv[2]).convert('L')).astype(float)\n"
         "h, w = on.shape\n"
         "lo, hi = np.array(g.BOX[0]), np.array(g.BOX[1])\n"
         "def shadowed(x, z):\n"
         "  p = np.array([x, 0.0, z])\n"
         "  d = -np.array(g.LIGHT_DIRECTION) if sys.argv[3] == 'directional' else np.array(g.LIGHT_POSITION) - p\n"
         "  with np.errstate(divide='ignore', invalid='ignore'):\n"
         "    t1 = (lo - p) / d; t2 = (hi - p) / d\n"
         "  tn = np.nanmax(np.minimum(t1, t2)); tf = np.nanmin(np.maximum(t1, t2))\n"
         "  return tn <= tf and tf > 0\n"
         "shadow, lit = [], []\n"
         "for j in range(h):\n"
         "  for i in range(w):\n"
         "    x = (i + 0.5) / w * 2 - 1; z = (j + 0.5) / h * 2 - 1\n"
         "    if abs(x) < 0.4 and abs(z) < 0.4: continue\n"
         "    r = 3.0 / w\n"
         "    s = [shadowed(x + a, z + b) for a in (-r, 0, r) for b in (-r, 0, r)]\n"
         "    near = abs(x) < 1.0 and abs(z) < 0.8\n"
         "    if all(s): shadow.append((j, i))\n"
         "    elif not any(s) and near: lit.append((j, i))\n"
         "S = tuple(np.array(shadow).T); L = tuple(np.array(lit).T)\n"
         "print(len(shadow), len(lit), on[S].mean(), on[L].mean(), off[S].mean())\n"
         "assert len(shadow) > 20 and on[S].mean() < 0.5 * on[L].mean()\n"
         "assert off[S].mean() > 0.5 * off[L].mean()\n",
         on.string(), off.string(), kind, Script("").string()});
    EXPECT_EQ(check.exitCode, 0) << kind << ": " << check.out << check.err;
  }
}

// Largest channel difference of two pictures of one size, and the share
// of pixels within 1: "MAX SHARE".
std::string ComparePictures(const fs::path& a, const fs::path& b) {
  // The script's assert on the shapes makes pictures of different size a failed run. Callers then
  // get text starting with "failed" in place of the two numbers, and print it in their message.
  const auto run = test::RunProgram(
      {test::kPython, "-c",
       "import sys, numpy as np\nfrom PIL import Image\n"
       "x = np.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(int)\n"
       "y = np.asarray(Image.open(sys.argv[2]).convert('RGB')).astype(int)\n"
       "assert x.shape == y.shape, (x.shape, y.shape)\n"
       "d = np.abs(x - y).max(axis=2)\n"
       "print(d.max(), (d <= 1).mean())\n",
       a.string(), b.string()});
  return run.exitCode == 0 ? run.out : "failed: " + run.err;
}

// stoi stops at the space, so "3 0.98" gives 3. A failed comparison becomes 999, more than the 255
// by which two 8-bit channels can differ, so it exceeds any sensible limit.
int MaxDifference(const std::string& comparison) {
  return comparison.rfind("failed", 0) == 0 ? 999 : std::stoi(comparison);
}
// Reads the second number: in "3 0.98" the space is at index 1 and the rest parses as 0.98. Text
// without a space gives -1, which is below any share asked for.
double ShareWithinOne(const std::string& comparison) {
  const std::size_t space = comparison.find(' ');
  return space == std::string::npos ? -1.0 : std::stod(comparison.substr(space + 1));
}

// The render engine draws a project's glTF scene as gltf-render draws the
// file: lit with shadows under an orthographic camera (clip space -1..1),
// and a skinned strip under a perspective camera with reversed depth at an
// animation time. A second slot whose file is refused leaves one block in
// the error log, whatever the number of frames, and the rest draws.
TEST_F(ToolGLTF, RenderDrawsLikeGLTFRender) {
  // `project` holds the options for gltf_project.py, `direct` those for gltf-render; the two lists
  // must describe the same view. They are not equal word for word: the shadow map size is spelled
  // out only for gltf-render, and --reversed is given only to the project, since reversed depth
  // must not change the picture.
  struct Case {
    const char* file;
    std::vector<std::string> project, direct;
  };
  const Case cases[] = {
      {"shadows_directional.glb", {"--camera", "camera", "--shadows"},
       {"--camera", "camera", "--shadows", "--shadow-map-size", "256"}},
      {"skinned.glb", {"--camera", "wide", "--reversed", "--seconds", "1"}, {"--camera", "wide", "--seconds", "1"}},
  };
  const fs::path project = dir_->Path() / "scene.vlq", engine = dir_->Path() / "engine.png",
                 direct = dir_->Path() / "direct.png";
  for (const Case& c : cases) {
    std::vector<std::string> make = {test::kPython, Script("gltf_project.py").string(), project.string(),
                                     Fixture(c.file).string()};
    make.insert(make.end(), c.project.begin(), c.project.end());
    ASSERT_EQ(test::RunProgram(make).exitCode, 0) << c.file;
    const auto drawn = test::RunProgram(
        {GLTFTool().string(), "render", project.string(), "--tick", "0", "--size", "160x90", engine.string()});
    ASSERT_EQ(drawn.exitCode, 0) << c.file << ": " << drawn.err;
    // Exit code 0 is not enough here. The project with a refused file further down also exits with
    // 0 and reports only on stderr, so an empty stderr is what shows that the scene was accepted.
    EXPECT_EQ(drawn.err, "") << c.file;
    std::vector<std::string> argv = {GLTFTool().string(), "gltf-render", Fixture(c.file).string(), direct.string(),
                                     "--size", "160x90"};
    argv.insert(argv.end(), c.direct.begin(), c.direct.end());
    const auto reference = test::RunProgram(argv);
    ASSERT_EQ(reference.exitCode, 0) << c.file << ": " << reference.err;
    const std::string comparison = ComparePictures(engine, direct);
    EXPECT_LE(MaxDifference(comparison), 1) << c.file << ": " << comparison;
  }

  const fs::path broken = dir_->Path() / "broken.vlq", withBroken = dir_->Path() / "with_broken.png";
  ASSERT_EQ(test::RunProgram({test::kPython, Script("gltf_project.py").string(), broken.string(),
                              Fixture("shadows_directional.glb").string(), Fixture("hostile_index.glb").string(),
                              "--camera", "camera", "--shadows"})
                .exitCode,
            0);
  // The loop above left scene.vlq holding skinned.glb, its last case. It is made again with the
  // shadow scene alone, so that it differs from broken.vlq only by the refused second file.
  ASSERT_EQ(test::RunProgram({test::kPython, Script("gltf_project.py").string(), project.string(),
                              Fixture("shadows_directional.glb").string(), "--camera", "camera", "--shadows"})
                .exitCode,
            0);
  const auto alone = test::RunProgram(
      {GLTFTool().string(), "render", project.string(), "--tick", "0", "--size", "160x90", engine.string()});
  ASSERT_EQ(alone.exitCode, 0) << alone.err;
  const auto drawn = test::RunProgram(
      {GLTFTool().string(), "render", broken.string(), "--tick", "0", "--size", "160x90", withBroken.string()});
  ASSERT_EQ(drawn.exitCode, 0) << drawn.err;
  const std::string title = "glTF scene (glTF scene ID 2)";
  const std::size_t first = drawn.err.find(title);
  // The title has to be found once, and a second search starting one character later has to find
  // nothing: that is the check for exactly one block in the log.
  ASSERT_NE(first, std::string::npos) << drawn.err;
  EXPECT_EQ(drawn.err.find(title, first + 1), std::string::npos) << drawn.err;
  EXPECT_NE(drawn.err.find("Invalid vertex index"), std::string::npos) << drawn.err;
  // No tolerance here, unlike above: both pictures come from the same renderer and the same first
  // slot, so the refused slot must not change a single pixel.
  EXPECT_EQ(MaxDifference(ComparePictures(engine, withBroken)), 0);
}

// gltfpack's quantized copies (KHR_mesh_quantization: integer positions,
// normals and joints weights) draw like the float originals.
TEST_F(ToolGLTF, QuantizedCopyRendersLikeTheOriginal) {
  struct Case {
    const char* file;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"shadows_directional.glb", {"--camera", "camera", "--shadows", "--shadow-map-size", "256"}},
      {"skinned.glb", {"--camera", "camera", "--seconds", "1.5"}},
  };
  for (const Case& c : cases) {
    const fs::path quantized = dir_->Path() / (std::string("quantized_") + c.file);
    // -kn has gltfpack keep named nodes, which it may otherwise merge or drop. The renders below
    // still ask for their camera by name in the packed copy.
    const auto pack = test::RunProgram({"gltfpack", "-i", Fixture(c.file).string(), "-o", quantized.string(), "-kn"});
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
    const fs::path a = dir_->Path() / "float.png", b = dir_->Path() / "quantized.png";
    for (const auto& [in, out] : {std::pair{Fixture(c.file), a}, std::pair{quantized, b}}) {
      std::vector<std::string> argv = {GLTFTool().string(), "gltf-render", in.string(), out.string(), "--size", "96x96"};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      const auto run = test::RunProgram(argv);
      ASSERT_EQ(run.exitCode, 0) << in << ": " << run.err;
    }
    const std::string comparison = ComparePictures(a, b);
    // A share and not a maximum, since rounded positions may move an edge across a pixel centre
    // and change that pixel completely. Of 96x96 = 9216 pixels at most 46 may differ by more than
    // 1.
    EXPECT_GE(ShareWithinOne(comparison), 0.995) << c.file << ": " << comparison;
  }
}

// The skinned strip's silhouette against three.js's skinned vertices
// (SkinnedMesh.getVertexPosition) projected and rasterised by numpy,
// during the animation and after its end (clamped).
TEST_F(ToolGLTF, SkinnedSilhouetteMatchesThreeJS) {
  ASSERT_TRUE(fs::exists(NodeModules() / "three")) << "run `make npm-deps`";
  const fs::path png = dir_->Path() / "skinned.png", vertices = dir_->Path() / "skinned.json";
  // The same text goes to both programs, so they pose the strip at the same time. Both rounds
  // reuse the two output files, which are rewritten before they are compared.
  for (const char* seconds : {"0.7", "3"}) {
    const auto render = test::RunProgram({GLTFTool().string(), "gltf-render", Fixture("skinned.glb").string(),
                                          png.string(), "--size", "128x128", "--camera", "camera", "--seconds",
                                          seconds});
    ASSERT_EQ(render.exitCode, 0) << render.err;
    const auto three = test::RunProgram({"node", Script("gltf_skin_three.mjs").string(), NodeModules().string(),
                                         Fixture("skinned.glb").string(), "0", seconds});
    ASSERT_EQ(three.exitCode, 0) << three.err;
    test::WriteText(vertices, three.out);
    const auto iou = test::RunProgram({test::kPython, Script("silhouette_iou.py").string(), png.string(),
                                       vertices.string(), "4", "0.9"});
    ASSERT_EQ(iou.exitCode, 0) << iou.err;
    // The script prints one number, the overlap of the two silhouettes, where 1 would be a perfect
    // match. stod throws on other output, which also fails the test.
    EXPECT_GE(std::stod(iou.out), 0.98) << seconds << ": " << iou.out;
  }
}

// The split-sum table against a numpy quadrature of the same integral
// (a dense stratified grid instead of 1024 Hammersley points).
TEST_F(ToolGLTF, BRDFLookUpTableMatchesQuadrature) {
  const fs::path raw = dir_->Path() / "lut.raw";
  const auto run = test::RunProgram({GLTFTool().string(), "gltf-brdf-lut", raw.string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The file must be 512 x 512 pairs of little-endian floats, or reshape throws. Columns are
  // roughness and rows the view cosine, sampled at texel centres: column 51 is 51.5/512, about
  // 0.1, the smoothest surface compared. Half vectors are drawn from the GGX distribution, so that
  // term cancels against the sampling density and leaves nl * G * 4 * vdh / ct. The Fresnel factor
  // fc splits the mean into A, which scales the base reflectance, and B, which is added to it.
  const auto check = test::RunProgram(
      {test::kPython, "-c",
       "import sys, numpy as np\n"
       "lut = np.fromfile(sys.argv[1], dtype='<f4').reshape(512, 512, 2)\n"
       "n = 256\n"
       "ex, ey = np.meshgrid((np.arange(n) + 0.5) / n, (np.arange(n) + 0.5) / n)\n"
       "worst = [0.0, 0.0]\n"
       "for y in range(8, 512, 40):\n"
       "  for x in range(51, 512, 40):\n"
       "    rho = (x + 0.5) / 512; nv = (y + 0.5) / 512\n"
       "    V = np.array([np.sqrt(1 - nv * nv), 0, nv])\n"
       "    a2 = rho ** 4\n"
       "    phi = 2 * np.pi * ex; ct = np.sqrt((1 - ey) / (1 + (a2 - 1) * ey)); st = np.sqrt(1 - ct * ct)\n"
       "    H = np.stack([st * np.cos(phi), st * np.sin(phi), ct])\n"
       "    vh = V @ H.reshape(3, -1); vh = vh.reshape(n, n)\n"
       "    L = 2 * vh * H - V[:, None, None]\n"
       "    nl = np.clip(L[2], 0, 1); vdh = np.clip(vh, 0, 1)\n"
       "    G = 1 / ((nv + np.sqrt(nv * (nv - nv * a2) + a2)) * (nl + np.sqrt(nl * (nl - nl * a2) + a2)))\n"
       "    w = np.where(nl > 0, nl * G * 4 * vdh / np.clip(ct, 1e-9, 1), 0)\n"
       "    fc = (1 - vdh) ** 5\n"
       "    A = np.mean((1 - fc) * w); B = np.mean(fc * w)\n"
       "    worst[0] = max(worst[0], abs(lut[y, x, 0] - A)); worst[1] = max(worst[1], abs(lut[y, x, 1] - B))\n"
       "print(worst)\n"
       "assert worst[0] <= 0.015 and worst[1] <= 0.005, worst\n",
       raw.string()});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

// Hostile files and every sample model: a named error or a picture, never
// a crash.
TEST_F(ToolGLTF, HostileFilesGiveNamedErrors) {
  // gltf-pose is enough to provoke these errors, so no picture is asked for. Each file has to end
  // with exit code 1 and its own message on stderr; a refusal with another file's message counts
  // as a failure.
  const struct {
    const char* file;
    const char* message;
  } cases[] = {
      {"hostile_cycle.glb", "Cyclic node hierarchy"},
      {"hostile_index.glb", "Invalid vertex index"},
      {"hostile_animation.glb", "Invalid animation channel"},
      {"hostile_budget.glb", "glTF scene too large"},
  };
  for (const auto& c : cases) {
    const auto run = test::RunProgram({GLTFTool().string(), "gltf-pose", Fixture(c.file).string(), "--seconds", "0"});
    EXPECT_EQ(run.exitCode, 1) << c.file;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.file << ": " << run.err;
  }
  // Every sample model loads, uploads and animates (gltf-pose: no shader
  // builds); one of them is drawn.
  for (const auto& entry : fs::directory_iterator(SampleDir())) {
    // Passes over whatever else lies beside the models, such as buffers and images. The times
    // include one before the start and a late one, so clamping is exercised on these files too.
    if (entry.path().extension() != ".gltf") continue;
    const auto run = test::RunProgram({GLTFTool().string(), "gltf-pose", entry.path().string(), "--seconds", "0.5,-1,9"});
    EXPECT_EQ(run.exitCode, 0) << entry.path() << ": " << run.err;
  }
  // This draw also guards against an empty sample folder, in which the loop above would pass
  // without checking anything: BoxTextured.gltf has to be there.
  const auto drawn = test::RunProgram({GLTFTool().string(), "gltf-render", (SampleDir() / "BoxTextured.gltf").string(),
                                       (dir_->Path() / "box.png").string(), "--size", "32x32", "--shadows",
                                       "--shadow-map-size", "64"});
  EXPECT_EQ(drawn.exitCode, 0) << drawn.err;
  // A map size of 8 is refused, while 64 was accepted just above. Exit code 2 marks a bad
  // argument, as opposed to 1 for a bad file, and the message must name the option.
  const auto bad = test::RunProgram({GLTFTool().string(), "gltf-render", Fixture("unlit.glb").string(), "x.png",
                                     "--shadow-map-size", "8"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("--shadow-map-size"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace gd
