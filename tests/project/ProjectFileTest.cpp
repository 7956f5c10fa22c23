// Project files: the hand-made fixture (every section, every payload form)
// read field by field and written back canonically; python3's json, base64,
// lzma and zipfile as oracles for what we write; archives against folders;
// combine mode; damaged and hostile files; the mended faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "base/ArchiveZIP.h"
#include "base/Base64.h"
#include "base/LZMA.h"
#include "base/Stream.h"
#include "base/TarvoJSON.h"
#include "platform/Files.h"
#include "project/GLEnumNames.h"
#include "project/Music.h"
#include "project/Globals.h"
#include "project/ProjectFile.h"
#include "project/ProjectHousekeeping.h"
#include "project/ProjectServices.h"
#include "project/TrackerModule.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace gd;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The folder holds fixture.vlq, its side files and a subfolder "expected" with the payloads as
// they must look once decoded. Several tests load it in place, so a test that saves has to work on
// a copy or save to another folder, or it would change the input of the others.
fs::path FixtureDir() { return test::DataDir() / "project" / "fixture"; }

// What the test looks at is no input of the code under test, which may
// write it again.
Bytes ReadBytes(const fs::path& path) { return platform::ReadWholeFileUnrecorded(path); }
// The bytes go over unchanged, carriage returns included, so the checks for "\r\n" see exactly
// what was written.
std::string ReadString(const fs::path& path) {
  const Bytes b = ReadBytes(path);
  return {b.begin(), b.end()};
}
void WriteBytes(const fs::path& path, const Bytes& data) { platform::WriteWholeFile(path, data.data(), data.size()); }
void WriteString(const fs::path& path, std::string_view text) { platform::WriteWholeFile(path, text.data(), text.size()); }

// Copies the regular files of the top level only. The fixture's "expected" folder is therefore not
// in the copy, and tests go on reading it through FixtureDir(). The target folder must exist, and
// copy_file throws if a file of that name is already there.
void CopyFolder(const fs::path& from, const fs::path& to) {
  for (const auto& entry : fs::directory_iterator(from)) {
    if (entry.is_regular_file()) fs::copy_file(entry.path(), to / entry.path().filename());
  }
}

// The loader and the writer work on global state: Project, the remap tables, CurrentZIP,
// CompressAssets, the progress hook and the two music streams. Each test therefore begins with a
// Reset, and a test that needs a fresh project halfway calls Reset again. The static helpers load
// from text, save to text and boil the whole project down to one string that can be compared.
class ProjectProjectFile : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  // Runs even when a fatal assertion has left the test body early. CurrentZIP may then still hold
  // the address of an archive that was a local variable of that body, and the hook may still be
  // set, so both are cleared here.
  void TearDown() override {
    CurrentZIP = nullptr;
    CompressAssets = false;
    SetLoadingProgressHook(nullptr);
    MusicDataStream.reset();
    MusicModuleStream.reset();
  }

  // The hook and the archive pointer go first, so nothing of the previous load is attached while
  // the globals are torn down and built again. Both music streams end up null, not empty; a test
  // that wants to look at the song's bytes creates its own streams before it loads.
  static void Reset() {
    SetLoadingProgressHook(nullptr);
    CurrentZIP = nullptr;
    CompressAssets = false;
    MusicDataStream.reset();
    MusicModuleStream.reset();
    ProjectGlobalsDone();
    ProjectGlobalsInit();
  }

  // The folder is where side files named in the text are looked for. It can stay empty when the
  // payloads are inline or when CurrentZIP is set; tests that put side files on disk pass their
  // temporary folder. Exceptions of the loader pass through to the caller.
  static TProjectLoadResult LoadText(std::string_view text, bool combine = false, std::string_view folder = {},
                                     std::string_view baseName = "t.vlq") {
    MemoryStream stream(text.data(), text.size());
    return LoadProjectFromStream(stream, folder, baseName, combine);
  }

  // Saving is more than reading the project: elements with external storage also write their side
  // files, so callers with such elements set CurrentZIP first, and the patterns are renumbered by
  // position, as PatternsAndTracks checks.
  static std::string SaveText(std::string_view folder = {}, std::string_view baseName = "t.vlq") {
    MemoryStream stream;
    SaveProjectToStream(stream, folder, baseName);
    return stream.ToString();
  }

  // The project as the writer sees it, side files included (written into a
  // scratch archive, so that nothing on disk changes).
  static std::string Digest() {
    TdkArchiveZIP scratch;
    TdkArchiveZIP* saved = CurrentZIP;
    CurrentZIP = &scratch;
    std::string digest;
    // CurrentZIP points at a local archive here. If the save throws, the old pointer has to be
    // back before the exception leaves, or the global would go on naming a destroyed object.
    try {
      // The fixed base name gives the side files the same names whatever the project was loaded
      // as. Without it the "datafile" members of a folder load ("fixture") and an archive load
      // ("project") would differ although the data is equal.
      digest = SaveText({}, "digest");
    } catch (...) {
      CurrentZIP = saved;
      throw;
    }
    CurrentZIP = saved;
    // Each entry adds its name and its content as base64 in the order the save created them, so a
    // changed payload, name or order changes the digest. Compressed payloads enter in packed form,
    // which works because both digests being compared come from the same encoder.
    for (std::size_t i = 0; i < scratch.Entries().Count(); ++i) {
      const TdkArchiveZIPEntry& entry = scratch.Entries().Items(i);
      MemoryStream content;
      entry.SaveToStream(&content);
      digest += "\n" + entry.FileName() + ":" + EncodeBase64(content.Bytes());
    }
    return digest;
  }

  // An error of the loader, with its message checked; returns the detail.
  template <class F>
  static std::string LoadError(F&& load) {
    // Only EProjectFileError is caught. Another exception, such as a JSON syntax error, leaves
    // this helper and fails the test. When nothing is thrown, the failure is recorded and an empty
    // detail returned, so the caller's search for its expected words fails as well.
    try {
      load();
    } catch (const EProjectFileError& e) {
      EXPECT_STREQ(e.what(), kProjectLoadError);
      return e.Detail();
    }
    ADD_FAILURE() << "the load did not fail";
    return {};
  }
};

// A small document with every section; tests change parts of it.
std::string SmallDocument(const std::string& fbos = "[]", const std::string& shaders = "[]",
                          const std::string& scenes = "[]") {
  // The arguments are pasted in as they are, so each has to be a complete JSON array. "basewidth"
  // and "baseheight" are left out on purpose of the defaults: FBOReadingRules checks what the
  // loader puts in their place, and that "divfactor" arrives as 3.
  return R"({"properties": {"projecttype": "DEMO32BIT"}, "httpserver": {"port": 1234},
             "music": {"bpm": 140}, "fbos": {"divfactor": 3, "fbos": )" +
         fbos + R"(}, "ssbos": {"ssbos": []}, "gltfscenes": {"GLTFScenes": []}, "shaders": )" + shaders +
         R"(, "scenes": )" + scenes + R"(, "patterns": [], "tracks": [], "nonreplacelist": "keep"})";
}

// Builds the value of an inline "data" member: the payload as an LZMA stream, then as base64. The
// check is an EXPECT because ASSERT macros return without a value and cannot be used in a function
// that returns a string.
std::string LZMAInline(const Bytes& payload) {
  MemoryStream source(payload.data(), payload.size());
  MemoryStream packed;
  EXPECT_TRUE(LZMACompressStream(source, packed, 0));
  return EncodeBase64(packed.Bytes());
}

// ------------------------------------------------------------------ the fixture

TEST_F(ProjectProjectFile, FixtureLoadsEveryField) {
  // The expected numbers below are those of the hand-made file, not of an earlier save, so an
  // error that reader and writer share would still show here.
  const TProjectLoadResult result = LoadProjectFromFile(FixtureDir() / "fixture.vlq");
  // No song or module lies beside the fixture, so neither may be reported as found.
  EXPECT_FALSE(result.MusicFound || result.ModuleFound);
  const TProject& p = Project;

  EXPECT_EQ(p.ProjectType, 3);
  EXPECT_EQ(p.RenderUpdateInterval, 16);
  EXPECT_EQ(p.DefaultPresentWidth, 1920);
  EXPECT_EQ(p.DefaultPresentHeight, 1080);
  EXPECT_TRUE(p.HTTPServerEnabled);
  EXPECT_EQ(p.HTTPServerHost, "0.0.0.0");
  EXPECT_EQ(p.HTTPServerPort, 9000);
  // The tempo is kept in hundredths of a beat per minute: 12556 stands for 125.56, which is how
  // ScalarWritingRules sees it written.
  EXPECT_EQ(p.BPM, 12556);
  EXPECT_FALSE(p.InaccurateBPM);
  EXPECT_TRUE(p.EmbedRawAudio);
  EXPECT_EQ(p.TicksPerRow, 6);
  EXPECT_EQ(p.RowsPerBeat, 4);
  EXPECT_EQ(p.BeatsPerBar, 3);
  EXPECT_EQ(p.RowsPerPattern, 48);
  EXPECT_EQ(p.NonReplaceList, "main\r\ntime\r\nresolution");
  // Modified tells of unsaved edits and is false after a plain load, while the flags on the next
  // line ask for everything to be rebuilt. Combining leaves Modified true instead, see
  // CombineRemapsClashingIdentifiers.
  EXPECT_FALSE(p.Modified);
  EXPECT_TRUE(p.Changed && p.AllShadersDirty && p.ShaderUpdatePending);

  // FBOs.
  EXPECT_EQ(p.FBODivFactor, 2);
  EXPECT_EQ(p.FBOBaseWidth, 1280);
  EXPECT_EQ(p.FBOBaseHeight, 720);
  ASSERT_EQ(p.FBOs.size(), 5u);
  const TFBO& f1 = p.FBOs[0];
  EXPECT_EQ(f1.ID, 1);
  EXPECT_EQ(f1.Name, "Main buffer");
  EXPECT_EQ(f1.Width, 640);
  EXPECT_EQ(f1.Height, 360);
  // Expected formats, wrap modes and filters go through the name tables, so this test checks that
  // the right name was read. That the tables give the right GL numbers is checked with literals in
  // ShaderDefaultsAndNames.
  EXPECT_EQ(f1.Format, NameToTextureFormat("RGBA16F"));
  EXPECT_EQ(f1.SWrapMode, static_cast<TGLValue>(NameToTextureWrap("GL_REPEAT")));
  EXPECT_EQ(f1.TWrapMode, static_cast<TGLValue>(NameToTextureWrap("GL_CLAMP_TO_EDGE")));
  EXPECT_EQ(f1.RWrapMode, static_cast<TGLValue>(NameToTextureWrap("GL_MIRRORED_REPEAT")));
  EXPECT_EQ(f1.MinFilterMode, static_cast<TGLValue>(NameToTextureFilter("GL_LINEAR_MIPMAP_LINEAR")));
  EXPECT_EQ(f1.Flags, FBOFlagRepeat | FBOFlagMipMap | FBOFlagDepthBuffer | FBOFlagDepthBufferTexture);
  EXPECT_EQ(f1.Targets, 2);
  EXPECT_EQ(f1.TargetFormats[0], NameToTextureFormat("RGBA32F"));
  EXPECT_EQ(f1.TargetFormats[1], NameToTextureFormat("R32F"));
  // Formats past the number of targets are -1: with two targets, entries 0 and 1 are set and entry
  // 2 is not.
  EXPECT_EQ(f1.TargetFormats[2], -1);
  EXPECT_TRUE(f1.Data.empty() && f1.VideoData.empty());
  EXPECT_EQ(f1.GPUCreated, 0);
  EXPECT_NE(f1.GPUChanged, 0);
  EXPECT_EQ(p.FBOs[1].DivFactor, 3);
  EXPECT_EQ(p.FBOs[1].Flags, FBOFlagCubeMap);
  EXPECT_EQ(p.FBOs[2].Depth, 2);
  EXPECT_EQ(p.FBOs[2].Flags, FBOFlagArrayTexture);
  EXPECT_NE(p.FBOs[2].Resize, 0);
  EXPECT_NE(p.FBOs[2].ExternalStorage, 0);
  EXPECT_EQ(p.FBOs[2].Compressed, 0);
  EXPECT_NE(p.FBOs[3].Compressed, 0);
  EXPECT_EQ(p.FBOs[3].Flags, FBOFlagMipMapLevelWiseFill | FBOFlagReverseMipMap);
  // The .raw files hold decoded payloads. Whichever way the file stores a payload, the loader must
  // leave the same plain bytes in Data.
  const fs::path expected = FixtureDir() / "expected";
  EXPECT_EQ(p.FBOs[1].Data, ReadBytes(expected / "fbo2.raw"));  // inline
  EXPECT_EQ(p.FBOs[2].Data, ReadBytes(expected / "fbo3.raw"));  // raw side file
  EXPECT_EQ(p.FBOs[3].Data, ReadBytes(expected / "fbo4.raw"));  // LZMA side file
  const TFBO& video = p.FBOs[4];
  // The literal is split because a hex escape takes in every hex digit that follows: in one piece,
  // "\xa9c" would be read as a single escape. The same holds for the "ber" in the vertex shader
  // below.
  EXPECT_EQ(video.Name, "Video \xc3\xa9" "cran");
  // A video element keeps two payloads: the stored container stays whole in VideoData, while Data
  // holds one picture. Both must survive a load, since a save writes them to two separate side
  // files.
  EXPECT_EQ(video.VideoData, ReadBytes(expected / "fbo5_video.raw"));
  EXPECT_EQ(video.Data, ReadBytes(expected / "fbo5.raw"));  // frame 0, decoded, bottom row first
  ASSERT_EQ(video.VideoFrames.size(), 2u);
  EXPECT_EQ(video.VideoFrames[1].Time, 0.5);
  EXPECT_EQ(video.VideoDuration, 1.0);
  EXPECT_EQ(video.Width, 3);
  EXPECT_EQ(video.Height, 2);
  EXPECT_EQ(video.VideoStartTick, 96);
  EXPECT_EQ(video.Flags, FBOFlagLoopVideo);

  // SSBOs.
  ASSERT_EQ(p.SSBOs.size(), 4u);
  EXPECT_EQ(p.SSBOs[0].Data, ReadBytes(expected / "ssbo1.raw"));
  EXPECT_NE(p.SSBOs[0].ClearOnEveryFrame, 0);
  EXPECT_EQ(p.SSBOs[0].AllocatedSize, -1);
  EXPECT_EQ(p.SSBOs[1].Data, ReadBytes(expected / "ssbo2.raw"));
  EXPECT_EQ(p.SSBOs[1].IndexSSBOID, 3);
  EXPECT_EQ(p.SSBOs[1].SphereSSBOID, 1);
  EXPECT_EQ(p.SSBOs[1].LineSSBOID, -1);
  EXPECT_NE(p.SSBOs[1].DeltaCoded, 0);
  EXPECT_EQ(p.SSBOs[2].Data, ReadBytes(expected / "ssbo3.raw"));
  EXPECT_NE(p.SSBOs[2].FillWithMusicPatternData, 0);
  EXPECT_TRUE(p.SSBOs[3].Data.empty());
  // Size stands on its own: this buffer has no payload and still keeps the 1024 from the file.
  EXPECT_EQ(p.SSBOs[3].Size, 1024);

  // glTF scenes.
  ASSERT_EQ(p.GLTFScenes.size(), 2u);
  const TGLTFScene& g1 = p.GLTFScenes[0];
  EXPECT_EQ(g1.Data, ReadBytes(expected / "gltfscene1.raw"));
  EXPECT_EQ(g1.TimeSecondToMusicTickScale, 24);
  EXPECT_EQ(g1.EnvMapFBOID, 2);
  EXPECT_EQ(g1.ShadowMapSize, 1024);
  // The fractions in the fixture, such as 0.25, 1.5, 0.125 and 60.5, are exact in binary, so plain
  // equality is enough. A value like 0.1 would have to be compared with care for float against
  // double.
  EXPECT_EQ(g1.TimeOffset, 0.25);
  EXPECT_EQ(g1.Translation.x, 1.5f);
  EXPECT_EQ(g1.Translation.y, -2.0f);
  EXPECT_EQ(g1.Translation.z, 0.125f);
  EXPECT_EQ(g1.Rotation.x, 0.5f);
  EXPECT_EQ(g1.Scale.z, 2.0f);
  EXPECT_NE(g1.ReloadPending, 0);
  EXPECT_EQ(p.GLTFScenes[1].Data, ReadBytes(expected / "gltfscene2.raw"));
  EXPECT_EQ(p.GLTFScenes[1].ParentID, 1);
  EXPECT_EQ(p.GLTFScenes[1].ExternalDataSSBOID, 2);
  EXPECT_EQ(p.GLTFScenes[1].Scale.x, 1.0f);

  // Shaders.
  ASSERT_EQ(p.Shaders.size(), 2u);
  const TShader& s1 = p.Shaders[0];
  EXPECT_EQ(s1.ID, 1);
  EXPECT_EQ(s1.Flags, ShaderFlagDepthTest | ShaderFlagDepthWrite | ShaderFlagColorWriteRed | ShaderFlagColorWriteGreen |
                          ShaderFlagColorWriteBlue | ShaderFlagColorWriteAlpha | ShaderFlagCullFace);
  EXPECT_EQ(s1.PrimitiveType, 4);
  EXPECT_EQ(s1.VertexCount, 3);
  EXPECT_EQ(s1.Color, 0x0080ff);  // "ff8000": red in the low byte
  EXPECT_EQ(s1.BlendSource, static_cast<TGLValue>(NameToGLEnum("GL_ONE")));
  EXPECT_EQ(s1.DepthFunction, static_cast<TGLValue>(NameToGLEnum("GL_LEQUAL")));
  EXPECT_EQ(s1.OriginMode, static_cast<TGLValue>(NameToOriginMode("GL_UPPER_LEFT")));
  EXPECT_EQ(s1.DepthMode, static_cast<TGLValue>(NameToDepthMode("GL_ZERO_TO_ONE")));
  EXPECT_EQ(s1.VertexShader, "// \xc3\xbc" "ber ~ \"quoted\" \\ tab\there\r\nvoid main(){}\r\n");
  EXPECT_TRUE(s1.Dirty);
  EXPECT_EQ(s1.ProgramHandle, -1);
  // The second shader has ID 7, so its ID and its array index differ. The scene and map checks
  // further down depend on that to tell the two apart.
  const TShader& s7 = p.Shaders[1];
  EXPECT_EQ(s7.Name, "Particles \xce\xb1\xe2\x86\x92\xf0\x9f\x98\x80");
  EXPECT_EQ(s7.Flags, ShaderFlagProcessOnce | ShaderFlagBlending | ShaderFlagColorWriteRed | ShaderFlagColorWriteGreen |
                          ShaderFlagColorWriteBlue | ShaderFlagStaticResource);
  EXPECT_EQ(s7.PrimitiveType, 14);  // GL_PATCHES
  EXPECT_EQ(s7.InstanceCount, 100);
  EXPECT_EQ(s7.ComputeShaderCountGroupsY, 8);
  EXPECT_EQ(s7.Color, 0xff0000);
  EXPECT_EQ(s7.TessellationEvaluationShader, "// evaluation\r\n");

  // Scenes.
  ASSERT_EQ(p.Scenes.size(), 2u);
  const TScene& sc = p.Scenes[0];
  EXPECT_EQ(sc.ShaderID, 1);
  EXPECT_EQ(sc.GLTFSceneID, 1);
  EXPECT_EQ(sc.GLTFSceneAnimation, 2);
  EXPECT_TRUE(sc.GLTFSceneAnimationLooping);
  EXPECT_FALSE(sc.GLTFSceneShadows);
  EXPECT_EQ(sc.GLTFSceneCameraNode, "Camera.001");
  EXPECT_EQ(sc.GLTFSceneTimeOffset, 1.5);
  ASSERT_EQ(sc.Envelopes.size(), 2u);
  const TEnvelope& fade = sc.Envelopes[0];
  EXPECT_EQ(fade.PosValue, 255);
  ASSERT_EQ(fade.NodeCount, 6);
  EXPECT_EQ(fade.Nodes[2].Value, 200);
  EXPECT_EQ(fade.Nodes[2].Interpolation, eiCosine);
  EXPECT_EQ(fade.Nodes[5].Interpolation, eiUniformCatmullRom);
  // 40000 does not fit a signed 16-bit number, so this shows that identifiers are read as
  // unsigned. An ID above 65535 wraps here, see EnvelopesAndCameraPaths.
  EXPECT_EQ(sc.Envelopes[1].ID, 40000);
  EXPECT_EQ(sc.Envelopes[1].NodeCount, 0);
  const TCameraPath& path = sc.CameraPath;
  EXPECT_TRUE(path.Active);
  EXPECT_EQ(path.ID, 3);
  EXPECT_FALSE(path.KochanekBartelsSplineBugEmulation);
  EXPECT_EQ(path.PositionQuantizationScale, 4096u);
  EXPECT_EQ(path.FieldOfViewAngle, 60.5);
  EXPECT_EQ(path.QuaternionQuantizationMode, qqm9Bit);
  ASSERT_EQ(path.NodeCount, 3);
  EXPECT_EQ(path.Nodes[1].Tick, 192);  // key frames keep the file's order
  EXPECT_EQ(path.Nodes[2].Tick, 96);
  EXPECT_EQ(path.Nodes[1].Interpolation, cpiKochanekBartelsSpline);
  EXPECT_EQ(path.Nodes[1].EaseIn, 255);
  EXPECT_EQ(path.Nodes[1].Tension, -5);
  EXPECT_EQ(path.Nodes[1].Bias, -126);
  EXPECT_EQ(path.Nodes[1].Position.x, 2.25f);
  EXPECT_EQ(path.Nodes[1].Orientation.w, 0.75f);
  EXPECT_EQ(path.Nodes[2].Orientation.w, -0.5f);
  EXPECT_EQ(p.Scenes[1].CameraPath.QuaternionQuantizationMode, qqm32BitFloat);
  EXPECT_EQ(p.Scenes[1].ShaderID, 7);

  // Patterns and tracks.
  ASSERT_EQ(p.Patterns->Count(), 3);
  EXPECT_EQ(p.Patterns->GetPattern(1)->Name, "Main");
  EXPECT_EQ(p.Patterns->GetPattern(2)->SceneID, 9);
  ASSERT_EQ(p.Tracks->Count(), 4);
  const TEngineTrack* screen = p.Tracks->GetTrack(0);
  EXPECT_EQ(screen->Target, kTrackTargetScreen);
  EXPECT_EQ(screen->ClearMode, 1);
  ASSERT_EQ(screen->Orders.Count(), 3);
  EXPECT_EQ(screen->Orders.GetOrder(2)->Time, 200);  // orders keep the file's order
  // An order points at the pattern object itself and, on the next line, back at its track. The
  // pattern number in the file is only used during the load to find that object.
  EXPECT_EQ(screen->Orders.GetOrder(1)->Pattern, p.Patterns->GetPattern(1));
  EXPECT_EQ(screen->Orders.GetOrder(1)->Track, screen);
  const TEngineTrack* into = p.Tracks->GetTrack(1);
  EXPECT_EQ(into->Target, 1);
  EXPECT_EQ(into->ClearMode, 2);
  EXPECT_TRUE(into->SmallView);
  EXPECT_EQ(p.Tracks->GetTrack(2)->Target, kTrackTargetCompute);
  EXPECT_EQ(p.Tracks->GetTrack(3)->Target, kTrackTargetInvisible);

  // The maps describe the new arrays; the remap tables are the identity.
  EXPECT_EQ(p.ShaderIDMap[7], 1);
  // These maps lead from an ID to an array index: FBO 5 is the fifth element, so 4, and shader 7
  // is the second, so 1.
  EXPECT_EQ(p.FBOIDMap[5], 4);
  // Without combining, no ID moves, so each entry names itself. The step of 997 takes samples from
  // the whole table instead of checking it entry by entry.
  for (std::size_t i = 0; i < kIDMapSize; i += 997) EXPECT_EQ(ShaderIDRemap[i], i);
}

// Lines of the text; a line holding a non-empty inline payload compares by
// its decoded bytes, since any valid LZMA stream of the payload is fine.
void ExpectSameDocument(const std::string& ours, const std::string& reference) {
  // The ASSERT macros below end only this helper, not the test that called it. Lines are split at
  // "\n", so a "\r" stays at the end of each and a change of line endings also counts as a
  // difference.
  std::istringstream a(ours), b(reference);
  std::string la, lb;
  int line = 0;
  while (true) {
    // Both streams advance before anything is compared, so they stay in step. If just one of them
    // still gives a line, the documents differ in length.
    const bool ga = static_cast<bool>(std::getline(a, la));
    const bool gb = static_cast<bool>(std::getline(b, lb));
    ++line;
    ASSERT_EQ(ga, gb) << "documents differ in length at line " << line;
    if (!ga) break;
    if (la == lb) continue;
    // Cuts a line at the first quote, colon, space, quote. For a line holding "data": "abc", the
    // key becomes the indentation plus "data without its closing quote, and the value abc. Base64
    // has no quotes or escapes, so the next quote ends the value. A line without such a member
    // gives an empty value and leaves the key empty.
    const auto payload = [](const std::string& l, std::string& key) {
      const std::size_t colon = l.find("\": \"");
      if (colon == std::string::npos) return std::string();
      key = l.substr(0, colon);
      std::string value = l.substr(colon + 4);
      value = value.substr(0, value.find('"'));
      return value;
    };
    std::string ka, kb;
    const std::string pa = payload(la, ka), pb = payload(lb, kb);
    // The keys contain the indentation, so nesting is compared too. Two differing lines that hold
    // no text member both have an empty key; they pass here and fail at the next check, which
    // prints them.
    ASSERT_EQ(ka, kb) << "line " << line;
    ASSERT_TRUE(ka.ends_with("\"data") || ka.ends_with("\"videodata")) << "line " << line << ":\n" << la << "\n" << lb;
    const Bytes da = DecodeBase64(pa), db = DecodeBase64(pb);
    Bytes xa, xb;
    ASSERT_TRUE(LZMADecodeToVector(da.data(), da.size(), xa));
    ASSERT_TRUE(LZMADecodeToVector(db.data(), db.size(), xb));
    EXPECT_EQ(xa, xb) << "line " << line;
  }
}

TEST_F(ProjectProjectFile, FixtureSavesBackCanonically) {
  // The save goes over the loaded file, so the test works on a copy and the fixture stays as it
  // is.
  test::TempDir dir;
  CopyFolder(FixtureDir(), dir.Path());
  const fs::path file = dir / "fixture.vlq";
  // A picture of the folder before the load, with the project file included. It is the reference
  // for the text as well as for the side files.
  std::map<std::string, Bytes> sideFiles;
  for (const auto& entry : fs::directory_iterator(dir.Path())) sideFiles[entry.path().filename()] = ReadBytes(entry.path());

  LoadProjectFromFile(file);
  SaveProjectToFile(file);
  const std::string saved = ReadString(file);
  // The document must come back as it was, line for line; only inline payloads may be packed
  // differently, as long as they decode to the same bytes.
  ExpectSameDocument(saved, std::string(sideFiles["fixture.vlq"].begin(), sideFiles["fixture.vlq"].end()));
  // Side files whose data did not change are left as they are.
  for (const auto& entry : fs::directory_iterator(dir.Path())) {
    const std::string name = entry.path().filename();
    if (name == "fixture.vlq") continue;
    EXPECT_EQ(ReadBytes(entry.path()), sideFiles[name]) << name;
  }

  // python3 reads what we wrote; the inline payloads decode with its base64
  // and lzma modules.
  const auto r = test::RunProgram({test::kPython, "-c", R"(
import json, base64, lzma, sys
expected = sys.argv[1] + '/expected/'
d = json.load(open('fixture.vlq', encoding='ascii'))
print(list(d))
f = d['fbos']['fbos'][1]
assert lzma.decompress(base64.b64decode(f['data']), format=lzma.FORMAT_ALONE) == open(expected + 'fbo2.raw', 'rb').read()
s = d['ssbos']['ssbos'][0]
assert lzma.decompress(base64.b64decode(s['data']), format=lzma.FORMAT_ALONE) == open(expected + 'ssbo1.raw', 'rb').read()
g = d['gltfscenes']['GLTFScenes'][0]
assert lzma.decompress(base64.b64decode(g['data']), format=lzma.FORMAT_ALONE) == open(expected + 'gltfscene1.raw', 'rb').read()
print(d['shaders'][1]['name'])
)",
                                   fs::absolute(FixtureDir()).string()},
                                  dir.Path());
  // The script opens the project as ASCII, so a character that was not escaped would stop it with
  // an error, just as its own assertions do. Either gives a nonzero exit code, and the traceback
  // in r.err becomes the message. It gets the fixture's absolute path because it runs inside the
  // temporary folder.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // list(d) keeps the order of the file, so the order of the sections is checked along with their
  // names. The last line shows that the escaped shader name, with one character beyond 16 bits,
  // decodes to the original text.
  EXPECT_EQ(r.out,
            "['properties', 'httpserver', 'music', 'fbos', 'ssbos', 'gltfscenes', 'shaders', 'scenes', 'patterns', "
            "'tracks', 'nonreplacelist']\n"
            "Particles \xce\xb1\xe2\x86\x92\xf0\x9f\x98\x80\n");
}

// A copy of an element whose side file was missing (the editor's Copy:
// another identifier) does not name that file; the element itself does.
TEST_F(ProjectProjectFile, ACopyDoesNotTakeAMissingSideFileAlong) {
  test::TempDir dir;
  CopyFolder(FixtureDir(), dir.Path());
  fs::remove(dir / "fixture_ssbo3.bin");
  LoadProjectFromFile(dir / "fixture.vlq");
  // The copied record brings along what the load noted about the missing file, including the ID it
  // was read with. After the change that note still says 3 while the element says 9. A real
  // renumbering sets both, as AMissingSideFileGivesWayToAPayloadOfItsName does.
  TSSBO copy = Project.SSBOs[2];
  ASSERT_EQ(copy.ID, 3);
  copy.ID = 9;
  Project.SSBOs.push_back(copy);
  // Nothing counts as dropped: element 3 still names the file, so the reference survives in the
  // saved project.
  EXPECT_TRUE(SaveProjectToFile(dir / "fixture.vlq").DroppedSideFiles.empty());
  const std::string text = ReadString(dir / "fixture.vlq");
  const std::string named = "\"datafile\": \"fixture_ssbo3.bin\"";
  // The first search must succeed and a second one starting just behind it must fail, so the name
  // occurs exactly once.
  const std::size_t first = text.find(named);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(named, first + 1), std::string::npos) << text;
  EXPECT_EQ(text.find("fixture_ssbo9.bin"), std::string::npos);
}

// Two elements of one kind with one identifier would give their side
// files (or archive entries) one name. Different payloads: every save and
// pack is refused before anything is written, naming both elements; the
// same bytes: one file that both read, as always. Each kind, with and
// without an older file of that name in the target folder, through a
// resave in place, a save into another folder, a pack and the editor's save
// of elements whose data it changed.
enum class SharedIDKind { FBO, SSBO, GLTFScene };

// Appends one element that the next save will write to a side file, so calls set the order of the
// entries. Compressed keeps its default, and the tests rely on the side file then holding the
// payload byte for byte.
void AddSharingElement(SharedIDKind kind, std::uint16_t id, const std::string& name, const Bytes& payload) {
  switch (kind) {
    case SharedIDKind::FBO: {
      TFBO& f = Project.FBOs.emplace_back();
      f.ID = id, f.Name = name, f.Data = payload, f.ExternalStorage = kLongTrue, f.DataModified = kLongTrue;
      break;
    }
    case SharedIDKind::SSBO: {
      TSSBO& s = Project.SSBOs.emplace_back();
      s.ID = id, s.Name = name, s.Data = payload, s.ExternalStorage = kLongTrue, s.DataModified = kLongTrue;
      break;
    }
    case SharedIDKind::GLTFScene: {
      TGLTFScene& g = Project.GLTFScenes.emplace_back();
      g.ID = id, g.Name = name, g.Data = payload, g.ExternalStorage = kLongTrue, g.DataModified = kLongTrue;
      break;
    }
  }
}

// The payloads come in array order, so comparing the result also checks which element read which
// file.
std::vector<Bytes> SharingPayloads(SharedIDKind kind) {
  std::vector<Bytes> payloads;
  if (kind == SharedIDKind::FBO)
    for (TFBO& f : Project.FBOs) payloads.push_back(f.Data);
  if (kind == SharedIDKind::SSBO)
    for (TSSBO& s : Project.SSBOs) payloads.push_back(s.Data);
  if (kind == SharedIDKind::GLTFScene)
    for (TGLTFScene& g : Project.GLTFScenes) payloads.push_back(g.Data);
  return payloads;
}

// Comparing two such maps shows an added, removed or changed file at once. A folder is entered as
// the single byte '/' and not opened, which is why the test below takes a second map for the
// folder "other".
std::map<std::string, Bytes> SharingFolderBytes(const fs::path& folder) {
  std::map<std::string, Bytes> files;
  for (const auto& e : fs::directory_iterator(folder))
    files[e.path().filename()] = e.is_directory() ? Bytes{'/'} : ReadBytes(e.path());
  return files;
}

// p.vlq in dir whose two elements of `kind` share ID 3 and read their
// payloads from side files of their former IDs 4 and 5.
void WriteSharingProject(SharedIDKind kind, const fs::path& dir, const Bytes& first, const Bytes& second) {
  // Done and Init are called directly since Reset is a protected member of the test class and out
  // of reach here. The two elements stay in Project afterwards, so callers Reset before they load.
  ProjectGlobalsDone();
  ProjectGlobalsInit();
  AddSharingElement(kind, 4, "first", first);
  AddSharingElement(kind, 5, "second", second);
  SaveProjectToFile(dir / "p.vlq");
  std::string text = ReadString(dir / "p.vlq");
  // A save refuses two payloads under one ID, so the project is written with 4 and 5 and the text
  // edited afterwards. The "datafile" members still name the files of 4 and 5. The comma in the
  // search text keeps "4" from matching an ID such as 40.
  for (const char* id : {"\"id\": 4,", "\"id\": 5,"}) {
    const std::size_t at = text.find(id);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, std::strlen(id), "\"id\": 3,");
  }
  WriteString(dir / "p.vlq", text);
}

TEST_F(ProjectProjectFile, ElementsSharingAnIDNeverLoseAPayload) {
  // For each kind the test runs 2 x 4 refused saves with different payloads, then one accepted
  // save and pack with equal payloads.
  const struct {
    SharedIDKind kind;
    const char* label;  // as messages name the kind
    const char* side;   // the side file of ID 3
  } kinds[] = {{SharedIDKind::FBO, "FBO", "p_fbo3.bin"},
               {SharedIDKind::SSBO, "SSBO", "p_ssbo3.bin"},
               {SharedIDKind::GLTFScene, "glTF scene", "p_gltfscene3.bin"}};
  enum class Mode { InPlace, OtherFolder, Pack, EditorSave };
  const Bytes first = {'f', 'i', 'r', 's', 't', 1, 2, 3}, second = {'s', 'e', 'c', 'o', 'n', 'd', 9};
  for (const auto& k : kinds) {
    for (const bool older : {false, true}) {
      for (const Mode mode : {Mode::InPlace, Mode::OtherFolder, Mode::Pack, Mode::EditorSave}) {
        const std::string label = std::string(k.label) + (older ? ", older file" : ", no older file") + ", mode " +
                                  std::to_string(static_cast<int>(mode));
        Reset();
        test::TempDir dir;
        fs::create_directories(dir / "other");
        WriteSharingProject(k.kind, dir.Path(), first, second);
        // In OtherFolder mode the target has none of the side files that the project was read
        // from, so the refusal cannot come from anything found there.
        const fs::path target = mode == Mode::OtherFolder ? dir / "other" : dir.Path();
        // The older file holds neither payload. It is written before the folder is recorded, so
        // the comparison at the end proves that a refused save leaves it alone.
        if (older) WriteString(target / k.side, "older");
        const auto before = SharingFolderBytes(dir.Path()), otherBefore = SharingFolderBytes(dir / "other");
        Reset();
        LoadProjectFromFile(dir / "p.vlq");
        // Loading such a project is allowed, and each element gets its own bytes. Only writing it
        // out has to be refused.
        ASSERT_EQ(SharingPayloads(k.kind), (std::vector<Bytes>{first, second})) << label;
        // Marks the payloads as changed, so that the save has a reason to write them even where
        // the files on disk would do.
        if (mode == Mode::EditorSave) {
          for (TFBO& f : Project.FBOs) f.DataModified = kLongTrue;
          for (TSSBO& s : Project.SSBOs) s.DataModified = kLongTrue;
          for (TGLTFScene& g : Project.GLTFScenes) g.DataModified = kLongTrue;
        }
        try {
          if (mode == Mode::Pack)
            PackProjectArchive(false);
          else
            SaveProjectToFile(target / "p.vlq");
          ADD_FAILURE() << label << ": saved";
        } catch (const EProjectFileError& e) {
          EXPECT_STREQ(e.what(), kProjectSaveError);
          // An archive uses the base name "project": replacing the first character of "p_fbo3.bin"
          // gives "project_fbo3.bin".
          const std::string name = mode == Mode::Pack ? std::string(k.side).replace(0, 1, "project") : k.side;
          // The message has to give kind, ID, name and position of both elements, the file they
          // would share and the way out. Someone with two elements of the same ID could not tell
          // them apart by the ID alone.
          for (const std::string& said :
               {std::string(k.label) + " 3 \"first\" (entry 1 of", std::string(k.label) + " 3 \"second\" (entry 2 of",
                name, std::string("give one of them another ID")})
            EXPECT_NE(e.Detail().find(said), std::string::npos) << label << ": " << e.Detail();
        }
        // The whole folder is compared, the project file included, so the refusal has to come
        // before the first write and not after some of the files.
        EXPECT_EQ(SharingFolderBytes(dir.Path()), before) << label;
        EXPECT_EQ(SharingFolderBytes(dir / "other"), otherBefore) << label;
      }
    }

    // The same bytes under one ID: one side file (one archive entry) that
    // both elements read back.
    Reset();
    test::TempDir dir;
    WriteSharingProject(k.kind, dir.Path(), first, first);
    Reset();
    LoadProjectFromFile(dir / "p.vlq");
    EXPECT_TRUE(SaveProjectToFile(dir / "p.vlq").DroppedSideFiles.empty());
    EXPECT_EQ(ReadBytes(dir / k.side), first) << k.label;
    // Packing works on the open project, so it is done before Reset throws that away.
    const Bytes zip = PackProjectArchive(false);
    Reset();
    LoadProjectFromFile(dir / "p.vlq");
    EXPECT_EQ(SharingPayloads(k.kind), (std::vector<Bytes>{first, first})) << k.label;
    WriteBytes(dir / "p.zip", zip);
    const auto r = test::RunProgram({test::kPython, "-c", "import zipfile; print(zipfile.ZipFile('p.zip').namelist())"},
                                    dir.Path());
    // One side entry and the document, although two elements name it. A second entry of the same
    // name would show up in this list.
    EXPECT_EQ(r.out, "['project" + std::string(k.side).substr(1) + "', 'project.xml']\n") << k.label;
  }
}

// A kept name of a missing side file gives way to a payload saved under
// that name: the element is saved empty and the save says so.
TEST_F(ProjectProjectFile, AMissingSideFileGivesWayToAPayloadOfItsName) {
  test::TempDir dir;
  AddSharingElement(SharedIDKind::SSBO, 1, "away", {1, 2, 3});
  SaveProjectToFile(dir / "p.vlq");
  // Removing the file after the save leaves a project that names a file it cannot find; the loader
  // then keeps the name in MissingData instead of failing.
  fs::remove(dir / "p_ssbo1.bin");
  Reset();
  LoadProjectFromFile(dir / "p.vlq");
  ASSERT_EQ(Project.SSBOs[0].MissingData.Name, "p_ssbo1.bin");
  // Renumbered as the ID box does, and a new SSBO 1 with data of its own.
  Project.SSBOs[0].ID = Project.SSBOs[0].MissingData.ID = 2;
  AddSharingElement(SharedIDKind::SSBO, 1, "new", {7, 7});
  // SSBO 2 still remembers p_ssbo1.bin, and SSBO 1 now writes its own bytes under that name. If
  // both named it, SSBO 2 would read {7, 7} at the next load, data that was never its own. So its
  // reference is given up and reported.
  const auto dropped = SaveProjectToFile(dir / "p.vlq").DroppedSideFiles;
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_NE(dropped[0].find("SSBO 2 data: "), std::string::npos) << dropped[0];
  EXPECT_NE(dropped[0].find("p_ssbo1.bin was missing when the project was read, and SSBO 1 \"new\""),
            std::string::npos)
      << dropped[0];
  EXPECT_EQ(ReadBytes(dir / "p_ssbo1.bin"), (Bytes{7, 7}));
  Reset();
  LoadProjectFromFile(dir / "p.vlq");
  // Array order, not ID order: the renumbered element comes first and is empty, the new one
  // follows with its two bytes.
  EXPECT_EQ(SharingPayloads(SharedIDKind::SSBO), (std::vector<Bytes>{{}, {7, 7}}));
}

TEST_F(ProjectProjectFile, SaveLoadSaveIsAFixedPoint) {
  LoadProjectFromFile(FixtureDir() / "fixture.vlq");
  // Two folders with one file name: side files are named after the project, so the two texts can
  // only be equal if the base name is the same.
  test::TempDir first, second;
  SaveProjectToFile(first / "a.vlq");
  // The second save has to work from what the first one wrote, not from what the fixture left in
  // memory.
  Reset();
  LoadProjectFromFile(first / "a.vlq");
  SaveProjectToFile(second / "a.vlq");
  EXPECT_EQ(ReadString(first / "a.vlq"), ReadString(second / "a.vlq"));
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(first.Path())) {
    ++files;
    EXPECT_EQ(ReadBytes(entry.path()), ReadBytes(second / entry.path().filename().string())) << entry.path();
  }
  // Without the count, the loop above would also pass if side files had not been written at all.
  EXPECT_EQ(files, 8u);  // the project and seven side files named after it

  // Side files we compressed read back with python3's lzma.
  const auto r2 = test::RunProgram({test::kPython, "-c", R"(
import lzma, sys
fixture = sys.argv[1]
for side, raw in (('a_fbo4.bin', 'fbo4'), ('a_fbo5_video.bin', 'fbo5_video'), ('a_ssbo2.bin', 'ssbo2')):
    assert lzma.decompress(open(side, 'rb').read(), format=lzma.FORMAT_ALONE) == open(fixture + '/expected/' + raw + '.raw', 'rb').read(), side
assert open('a_fbo3.bin', 'rb').read() == open(fixture + '/expected/fbo3.raw', 'rb').read()
print('ok')
)", fs::absolute(FixtureDir()).string()},
                                   first.Path());
  // The script reads fbo3 without unpacking it, since that element is not marked as compressed,
  // and the other three as LZMA streams. All four are compared with the same decoded payloads that
  // the fixture is checked against.
  EXPECT_EQ(r2.exitCode, 0) << r2.err;
  EXPECT_EQ(r2.out, "ok\n");
}

TEST_F(ProjectProjectFile, EmptyProjectWritesEveryMember) {
  ProjectGlobalsDone();
  ProjectGlobalsInit();
  ClearProject();
  const std::string text = SaveText();
  const auto r = test::RunProgram({test::kPython, "-c",
                                   "import json,sys; d=json.load(sys.stdin); print(list(d)); print(d['fbos'], "
                                   "d['ssbos'], d['gltfscenes'], d['shaders'], repr(d['nonreplacelist']))"},
                                  {}, text);
  // The document goes to the script through standard input, so this test needs no folder.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "['properties', 'httpserver', 'music', 'fbos', 'ssbos', 'gltfscenes', 'shaders', 'scenes', 'patterns', "
            "'tracks', 'nonreplacelist']\n"
            "{'divfactor': 1, 'basewidth': 0, 'baseheight': 0, 'fbos': []} {'ssbos': []} {'GLTFScenes': []} [] ''\n");
  // The first "\n" must stand one place behind the first "\r\n", so no bare line feed comes
  // earlier. The next check fixes the start of the text: brace, CRLF, two spaces, then the first
  // section, 20 characters.
  EXPECT_EQ(text.find('\n') - 1, text.find("\r\n"));
  EXPECT_EQ(text.substr(0, 20), "{\r\n  \"properties\": {");
}

// ------------------------------------------------------------------ archives

TEST_F(ProjectProjectFile, ArchiveLoadEqualsFolderLoad) {
  LoadProjectFromFile(FixtureDir() / "fixture.vlq");
  // The digest is taken while the folder's project is open; both archives below have to reproduce
  // it.
  const std::string fromFolder = Digest();

  // As the player finds it: "project.xml" with the side files beside it,
  // and (second archive) the side files under a folder.
  test::TempDir dir;
  // Python builds the archives, so the reader is tested on ZIP files from another writer: one
  // deflated and flat, one stored with the side files under "sub/". isfile leaves out the
  // "expected" folder, and fixture.vlq goes in as "project.xml".
  const auto r = test::RunProgram(
      {test::kPython, "-c", R"(
import os, sys, zipfile
src = sys.argv[1]
for zname, prefix, method in (('flat.zip', '', zipfile.ZIP_DEFLATED), ('sub.zip', 'sub/', zipfile.ZIP_STORED)):
    with zipfile.ZipFile(zname, 'w', method) as z:
        for n in sorted(os.listdir(src)):
            p = os.path.join(src, n)
            if os.path.isfile(p):
                z.write(p, 'project.xml' if n == 'fixture.vlq' else prefix + n)
)",
       fs::absolute(FixtureDir()).string()},
      dir.Path());
  ASSERT_EQ(r.exitCode, 0) << r.err;

  // The folder is given as "sub", without the slash that the entry names have; the loader has to
  // join the two. The side files keep their "fixture_" names although the base name is "project",
  // so they must be found through their "datafile" members.
  for (const auto& [zip, folder] : {std::pair{"flat.zip", ""}, std::pair{"sub.zip", "sub"}}) {
    Reset();
    TdkArchiveZIP archive;
    archive.LoadFromStream(std::make_unique<MemoryStream>(ReadBytes(dir / zip)));
    MemoryStream text;
    archive.Entries().Find("project.xml")->SaveToStream(&text);
    // Filling the stream leaves its position at the end, and the loader reads from the current
    // position. Without this step it would see an empty document.
    text.SetPosition(0);
    CurrentZIP = &archive;
    LoadProjectFromStream(text, folder, "project", false);
    // The archive lives only for this pass of the loop, so the global pointer is cleared as soon
    // as the load is done.
    CurrentZIP = nullptr;
    EXPECT_EQ(Digest(), fromFolder) << zip;
  }
}

// The song and the module go beside the project under its name, in the
// song's own format, so a project saved into another folder (or given a song
// since it was read) opens with its music. An Ogg song is not saved where a
// ".wav" would be read in its place.
TEST_F(ProjectProjectFile, SaveWritesTheSongAndModuleBesideTheProject) {
  // The contents are just a few bytes with the right beginnings. That is enough because a save
  // copies song and module as they are and does not decode them.
  const Bytes wave = {'R', 'I', 'F', 'F', 1}, vorbis = {'O', 'g', 'g', 'S', 2}, module = {'S', 'C', 'R', 'M'};
  test::TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  MusicDataStream = std::make_unique<TMemoryStream>(wave);
  MusicModuleStream = std::make_unique<TMemoryStream>(module);
  SaveProjectToFile(dir / "a" / "demo.vlq");
  EXPECT_EQ(ReadBytes(dir / "a" / "demo.wav"), wave);
  EXPECT_EQ(ReadBytes(dir / "a" / "demo.kxm"), module);
  EXPECT_FALSE(fs::exists(dir / "a" / "demo.ogg"));

  *MusicDataStream = vorbis;
  Project.OggData = std::make_unique<TMemoryStream>(vorbis);
  // An empty module stream means that there is no module, so no .kxm file appears in folder b.
  MusicModuleStream->clear();
  SaveProjectToFile(dir / "b" / "demo.vlq");
  EXPECT_EQ(ReadBytes(dir / "b" / "demo.ogg"), vorbis);
  EXPECT_FALSE(fs::exists(dir / "b" / "demo.wav"));
  EXPECT_FALSE(fs::exists(dir / "b" / "demo.kxm"));
  // A save that does not write the song over ".wav" of another song.
  try {
    // Folder a still has demo.wav from the first save. A load tries ".wav" before ".ogg", so a
    // demo.ogg beside it would never be played, and the save has to refuse.
    SaveProjectToFile(dir / "a" / "demo.vlq");
    ADD_FAILURE() << "saved beside a .wav that would replace the song";
  } catch (const EProjectFileError& e) {
    EXPECT_NE(e.Detail().find("demo.wav"), std::string::npos) << e.Detail();
  }
  // The old song is untouched and no .ogg was left behind, so the conflict is found before either
  // is written.
  EXPECT_EQ(ReadBytes(dir / "a" / "demo.wav"), wave);
  EXPECT_FALSE(fs::exists(dir / "a" / "demo.ogg"));
}

TEST_F(ProjectProjectFile, PackedArchiveReadsWithPythonAndLoadsBack) {
  LoadProjectFromFile(FixtureDir() / "fixture.vlq");
  MusicDataStream = std::make_unique<TMemoryStream>(Bytes{'R', 'I', 'F', 'F'});
  MusicModuleStream = std::make_unique<TMemoryStream>();  // empty: not stored
  // The digest covers the document and the side files but not the song, so the load result has to
  // be checked for the music separately.
  const std::string before = Digest();
  test::TempDir dir;
  for (bool compress : {false, true}) {
    // The flag decides between stored (0) and deflated (8) for most side entries. Three things do
    // not follow it: the video is stored, "project.xml" deflated and the song stored in both
    // passes.
    const Bytes zip = PackProjectArchive(compress);
    WriteBytes(dir / "demo.zip", zip);
    const auto r = test::RunProgram({test::kPython, "-c", R"(
import json, zipfile
z = zipfile.ZipFile('demo.zip')
for i in z.infolist():
    print(i.filename, i.compress_type)
d = json.loads(z.read('project.xml'))
print(d['fbos']['fbos'][2]['datafile'], d['ssbos']['ssbos'][1]['datafile'])
)"},
                                    dir.Path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const char* side = compress ? "8" : "0";  // deflated or stored
    // The entries are listed in the order in which the save adds them: the side files while the
    // document is being made, then the document, then the song. The empty module gives no entry.
    EXPECT_EQ(r.out, std::string("project_fbo3.bin ") + side + "\nproject_fbo4.bin " + side +
                         "\nproject_fbo5.bin " + side + "\nproject_fbo5_video.bin 0\nproject_ssbo2.bin " + side +
                         "\nproject_ssbo3.bin " + side + "\nproject_gltfscene2.bin " + side +
                         "\nproject.xml 8\nmusic.dat 0\nproject_fbo3.bin project_ssbo2.bin\n");

    // The player's road: the archive, "project.xml", an empty folder.
    Reset();
    TdkArchiveZIP archive;
    archive.LoadFromStream(std::make_unique<MemoryStream>(zip));
    MemoryStream text;
    archive.Entries().Find(kProjectArchiveEntry)->SaveToStream(&text);
    text.SetPosition(0);
    CurrentZIP = &archive;
    const TProjectLoadResult result = LoadProjectFromStream(text, "", kProjectArchiveBaseName, false);
    CurrentZIP = nullptr;
    EXPECT_TRUE(result.MusicFound);  // "music.dat", though four bytes do not decode
    EXPECT_FALSE(result.MusicLoaded);
    EXPECT_EQ(Digest(), before);
    // Both streams are set afresh, so that the second pass packs the same song and again an empty
    // module.
    MusicDataStream = std::make_unique<TMemoryStream>(Bytes{'R', 'I', 'F', 'F'});
    MusicModuleStream = std::make_unique<TMemoryStream>();
  }
}

TEST_F(ProjectProjectFile, ArchiveEntriesOfSideFiles) {
  // The payload rules inside an archive: compressed entries are LZMA
  // streams, glTF entries raw, video entries stored whatever CompressAssets
  // says.
  const Bytes picture(300, 7), video(50, 9), model = {'g', 'l', 'T', 'F'};
  // One element with both payloads gives two archive entries. The video bytes have no container
  // header and are still kept as they are; only the container in
  // DamagedFilesFailAndLeaveTheProjectAsItWas, which starts like a video, is refused for its
  // picture.
  const std::string fbos = R"([{"id": 3, "externalstorage": true, "compressed": true, "data": ")" +
                           LZMAInline(picture) + R"(", "videodata": ")" + LZMAInline(video) + R"("}])";
  LoadText(SmallDocument(fbos));
  Project.GLTFScenes.emplace_back();
  Project.GLTFScenes[0].ID = 4;
  Project.GLTFScenes[0].ExternalStorage = kLongTrue;
  Project.GLTFScenes[0].Data = model;
  TdkArchiveZIP archive;
  CurrentZIP = &archive;
  CompressAssets = true;
  SaveText({}, "project");
  CurrentZIP = nullptr;
  ASSERT_EQ(archive.Entries().Count(), 3u);
  const TdkArchiveZIPEntry* data = archive.Entries().Find("project_fbo3.bin");
  const TdkArchiveZIPEntry* vid = archive.Entries().Find("project_fbo3_video.bin");
  const TdkArchiveZIPEntry* gltf = archive.Entries().Find("project_gltfscene4.bin");
  ASSERT_TRUE(data && vid && gltf);
  // With CompressAssets set, ordinary entries get level 4 and the video stays at 0.
  EXPECT_EQ(data->CompressionLevel, 4);
  EXPECT_EQ(vid->CompressionLevel, 0);
  EXPECT_EQ(gltf->CompressionLevel, 4);
  Bytes unpacked;
  // The picture's entry is an LZMA stream inside the ZIP entry, since the element is marked as
  // compressed. The glTF entry holds the model's own bytes.
  ASSERT_TRUE(LZMADecodeToVector(data->Stream()->Memory(), data->Stream()->Bytes().size(), unpacked));
  EXPECT_EQ(unpacked, picture);
  EXPECT_EQ(gltf->Stream()->Bytes(), model);
  // Writing into an archive leaves the flag for the next save into a folder.
  Project.FBOs[0].DataModified = kLongTrue;
  CurrentZIP = &archive;
  SaveText({}, "project");
  CurrentZIP = nullptr;
  EXPECT_NE(Project.FBOs[0].DataModified, 0);
}

// ------------------------------------------------------------------ scalar sections

TEST_F(ProjectProjectFile, ScalarReadingRules) {
  // The field is a function and not a value because it must be read after the load, while the
  // table is built before the first one.
  struct Case {
    const char* json;
    std::function<std::int64_t()> field;
    std::int64_t expected;
  };
  // The number is multiplied by 100 and rounded, halves to even: 125.555 becomes 12556, and 0.125
  // gives 12.5 and so 12. Zero, negative and far too large values become 1. A "music" section
  // without "bpm" gives 12500.
  const auto bpm = [] { return Project.BPM; };
  // The interval is rounded and kept within 1 to 1000. The limit applies before the number is
  // narrowed: 4294967301 is 2^32 + 5 and would be 5 in 32 bits, but must give 1000.
  const auto interval = [] { return Project.RenderUpdateInterval; };
  // Widths are kept within 16 to 16384 and rounded with halves to even, so 1920.5 goes down to
  // 1920 and 1921.5 up to 1922.
  const auto width = [] { return Project.DefaultPresentWidth; };
  // Integers of this kind drop the fraction, 6.9 becoming 6, and are raised to at least 1. Text or
  // null counts as no value and gives the default 6; the text "3" is not converted.
  const auto ticks = [] { return Project.TicksPerRow; };
  // The words are matched without regard to case and surrounding spaces. Text that is a number is
  // taken as that number, and an unknown word gives 0.
  const auto type = [] { return Project.ProjectType; };
  // The port has no limits: 4294967297.7 loses its fraction and then keeps its low 32 bits, which
  // leaves 1. "enabled" accepts only a real JSON boolean, so 1 reads as false, and of two members
  // with one name the first counts.
  const Case cases[] = {
      {R"({"music": {"bpm": 125.555}})", bpm, 12556},
      {R"({"music": {"bpm": 0.125}})", bpm, 12},  // 12.5 rounds to even
      {R"({"music": {"bpm": 0}})", bpm, 1},       // tempo 0 would divide by zero later
      {R"({"music": {"bpm": -3}})", bpm, 1},
      {R"({"music": {"bpm": 1e300}})", bpm, 1},
      {R"({"music": {}})", bpm, 12500},
      {R"({"properties": {"renderupdateinterval": 0}})", interval, 1},
      {R"({"properties": {"renderupdateinterval": -5}})", interval, 1},
      {R"({"properties": {"renderupdateinterval": 1000.4}})", interval, 1000},
      {R"({"properties": {"renderupdateinterval": 2000}})", interval, 1000},
      {R"({"properties": {"renderupdateinterval": 4294967301}})", interval, 1000},
      {R"({"properties": {"defaultpresentwidth": 8}})", width, 16},
      {R"({"properties": {"defaultpresentwidth": 20000}})", width, 16384},
      {R"({"properties": {"defaultpresentwidth": 1920.5}})", width, 1920},
      {R"({"properties": {"defaultpresentwidth": 1921.5}})", width, 1922},
      {R"({"properties": {}})", width, 1280},
      {R"({"music": {"ticksperrow": 6.9}})", ticks, 6},
      {R"({"music": {"ticksperrow": "3"}})", ticks, 6},
      {R"({"music": {"ticksperrow": 0}})", ticks, 1},
      {R"({"music": {"ticksperrow": -7.5}})", ticks, 1},
      {R"({"music": {"ticksperrow": null}})", ticks, 6},
      {R"({"httpserver": {"port": -1}})", [] { return Project.HTTPServerPort; }, -1},
      {R"({"httpserver": {"port": 4294967297.7}})", [] { return Project.HTTPServerPort; }, 1},
      {R"({"httpserver": {"enabled": 1}})", [] { return Project.HTTPServerEnabled; }, 0},
      {R"({"httpserver": {"enabled": true, "enabled": false}})", [] { return Project.HTTPServerEnabled; }, 1},
      {R"({"properties": {"projecttype": "demo64bit"}})", type, 3},
      {R"({"properties": {"projecttype": " INTRO64BIT "}})", type, 1},
      {R"({"properties": {"projecttype": "2"}})", type, 2},
      {R"({"properties": {"projecttype": "bogus"}})", type, 0},
      {R"({"music": {"rowsperbeat": 0, "beatsperbar": 0, "rowsperpattern": 0}})",
       [] { return Project.RowsPerBeat * 100 + Project.BeatsPerBar * 10 + Project.RowsPerPattern; }, 111},
  };
  for (const Case& c : cases) {
    Reset();
    // These values differ from the defaults, so a result such as 12500 or 6 must have come from
    // the loader and not from what was there before.
    Project.BPM = 777;
    Project.TicksPerRow = 77;
    Project.ProjectType = 2;
    LoadText(c.json);
    EXPECT_EQ(c.field(), c.expected) << c.json;
  }

  // A missing or mistyped section changes nothing (after the clearing of a
  // load outside combine mode); tempo and type survive clearing.
  for (const char* json : {"{}", R"({"music": [], "properties": 5, "httpserver": "x"})"}) {
    Reset();
    Project.BPM = 777;
    Project.ProjectType = 2;
    // The port is set to 1 to show that it does not survive: unlike tempo and type, it goes back
    // to its cleared value even when the section is missing.
    Project.HTTPServerPort = 1;
    LoadText(json);
    EXPECT_EQ(Project.BPM, 777) << json;
    EXPECT_EQ(Project.ProjectType, 2) << json;
    EXPECT_EQ(Project.HTTPServerPort, 8842) << json;  // ClearProject's value
    EXPECT_EQ(Project.DefaultPresentWidth, 1280) << json;
  }
}

TEST_F(ProjectProjectFile, ScalarWritingRules) {
  ClearProject();
  Project.BPM = 12556;
  // 77 has no word of its own, so it is written as decimal text, a form that the reader accepts.
  Project.ProjectType = 77;
  Project.HTTPServerHost = "h\xc3\xa9";
  const std::string text = SaveText();
  EXPECT_NE(text.find("\"bpm\": 125.56,"), std::string::npos);
  EXPECT_NE(text.find("\"projecttype\": \"77\","), std::string::npos);
  EXPECT_NE(text.find("\"host\": \"h\\u00e9\","), std::string::npos);
  Project.BPM = 12500;
  Project.ProjectType = 3;
  const std::string again = SaveText();
  // A whole tempo is written without a fraction: 12500 gives 125, not 125.00.
  EXPECT_NE(again.find("\"bpm\": 125,"), std::string::npos);
  EXPECT_NE(again.find("\"projecttype\": \"DEMO64BIT\","), std::string::npos);
}

// ------------------------------------------------------------------ resource sections

TEST_F(ProjectProjectFile, FBOReadingRules) {
  LoadText(SmallDocument(R"([{"id": 9, "mipmap": true}, {"id": 4, "targets": 0, "divfactor": 70000,
      "minfiltermode": "GL_NEAREST"}, {"id": 5, "targets": -3, "name": 12}, "not an object", {"id": 12.9}])"));
  // Five items, four elements: the text in the list is skipped without an error, and the items
  // after it are still read.
  ASSERT_EQ(Project.FBOs.size(), 4u);
  const TFBO& a = Project.FBOs[0];
  EXPECT_EQ(a.Name, "FBO 9");
  // No filter was given for this element. With mipmaps on, the default for reduction uses the
  // mipmap levels, while the one for enlargement stays plain linear. A filter named in the file
  // wins, as the next element shows.
  EXPECT_EQ(a.MinFilterMode, static_cast<TGLValue>(NameToTextureFilter("GL_LINEAR_MIPMAP_LINEAR")));
  EXPECT_EQ(a.MagFilterMode, static_cast<TGLValue>(NameToTextureFilter("GL_LINEAR")));
  EXPECT_EQ(a.Format, NameToTextureFormat("RGBA32F"));
  EXPECT_EQ(a.SWrapMode, static_cast<TGLValue>(NameToTextureWrap("GL_CLAMP_TO_EDGE")));
  EXPECT_EQ(a.Targets, 1);
  EXPECT_EQ(a.TargetFormats[7], -1);
  EXPECT_EQ(a.Flags, FBOFlagMipMap);
  // Zero or negative target counts are raised to 1, so an element has at least one target.
  EXPECT_EQ(Project.FBOs[1].Targets, 1);
  // Only the low 16 bits are kept: 70000 - 65536 = 4464.
  EXPECT_EQ(Project.FBOs[1].DivFactor, 4464);
  EXPECT_EQ(Project.FBOs[1].MinFilterMode, static_cast<TGLValue>(NameToTextureFilter("GL_NEAREST")));
  EXPECT_EQ(Project.FBOs[2].Targets, 1);
  // The name in the file is a number and not text, so the element gets the default made from its
  // kind and ID.
  EXPECT_EQ(Project.FBOs[2].Name, "FBO 5");
  EXPECT_EQ(Project.FBOs[3].ID, 12);
  EXPECT_EQ(Project.FBODivFactor, 3);
  EXPECT_EQ(Project.FBOBaseWidth, 1);  // the section's default, not ClearProject's 0
  EXPECT_EQ(Project.FBOBaseHeight, 1);
}

TEST_F(ProjectProjectFile, InlinePayloadIsBase64OfLZMA) {
  const Bytes five = {1, 2, 3, 4, 5};
  LoadText(SmallDocument(R"([{"id": 1, "data": ")" + LZMAInline(five) + R"("}])"));
  ASSERT_EQ(Project.FBOs.size(), 1u);
  EXPECT_EQ(Project.FBOs[0].Data, five);
  const std::string text = SaveText();
  // The search text is 9 characters long, so the position is that of the first base64 character.
  // "datafile" does not match, because the closing quote must follow "data" directly.
  const std::size_t at = text.find("\"data\": \"") + 9;
  const Bytes stream = DecodeBase64(text.substr(at, text.find('"', at) - at));
  // An LZMA stream in this form starts with 13 bytes: one for the properties, four for the
  // dictionary size and eight for the unpacked size. A longer stream means that there is data
  // behind the header.
  ASSERT_GT(stream.size(), 13u);
  // The properties byte is (pb x 5 + lp) x 9 + lc, here (2 x 5 + 0) x 9 + 3 = 93.
  EXPECT_EQ(stream[0], 93);  // lc 3, lp 0, pb 2
  // Byte 5 is the lowest byte of the size field. A stream of unknown size would have 255 here.
  EXPECT_EQ(stream[5], 5);   // the size is stored: 5 bytes
  EXPECT_NE(text.find("\"datafile\": \"\""), std::string::npos);
  Bytes back;
  ASSERT_TRUE(LZMADecodeToVector(stream.data(), stream.size(), back));
  EXPECT_EQ(back, five);
}

TEST_F(ProjectProjectFile, SideFilesAreWrittenWhenChangedOrMissing) {
  test::TempDir dir;
  const Bytes picture(64, 0x5A), buffer(100, 0x33), model(20, 'm');
  ClearProject();
  TFBO& fbo = Project.FBOs.emplace_back();
  fbo.ID = 3;
  fbo.ExternalStorage = kLongTrue;
  fbo.Data = picture;
  TSSBO& ssbo = Project.SSBOs.emplace_back();
  ssbo.ID = 2;
  ssbo.ExternalStorage = kLongTrue;
  // Only the buffer is marked as compressed, so its side file must be an LZMA stream while the
  // other two hold their plain bytes.
  ssbo.Compressed = kLongTrue;
  ssbo.Data = buffer;
  TGLTFScene& scene = Project.GLTFScenes.emplace_back();
  scene.ID = 6;
  scene.ExternalStorage = kLongTrue;
  scene.Data = model;
  SaveProjectToFile(dir / "demo.vlq");
  EXPECT_EQ(ReadBytes(dir / "demo_fbo3.bin"), picture);  // raw: not compressed
  EXPECT_EQ(ReadBytes(dir / "demo_gltfscene6.bin"), model);
  Bytes unpacked;
  const Bytes packed = ReadBytes(dir / "demo_ssbo2.bin");
  ASSERT_TRUE(LZMADecodeToVector(packed.data(), packed.size(), unpacked));
  EXPECT_EQ(unpacked, buffer);
  EXPECT_FALSE(fs::exists(dir / "demo_fbo3_video.bin"));  // no video, no file
  const std::string text = ReadString(dir / "demo.vlq");
  EXPECT_NE(text.find("\"datafile\": \"demo_fbo3.bin\""), std::string::npos);

  // Unchanged data: side files that hold it stay as they are; one that
  // holds something else (an older copy, another project's file) is written
  // again, or the saved project would read it instead of its own data.
  const auto ssboWritten = fs::last_write_time(dir / "demo_ssbo2.bin");
  // DataModified is not set, so the writer can only notice this by comparing the file with the
  // payload.
  WriteString(dir / "demo_fbo3.bin", "stale");
  SaveProjectToFile(dir / "demo.vlq");
  EXPECT_EQ(ReadBytes(dir / "demo_fbo3.bin"), picture);
  // The time stamp is what tells the cases apart: a needless rewrite would leave the same bytes
  // and go unnoticed in a comparison of contents.
  EXPECT_EQ(fs::last_write_time(dir / "demo_ssbo2.bin"), ssboWritten);
  // A file that does not unpack counts as different and is replaced; it must not make the save
  // fail.
  WriteString(dir / "demo_ssbo2.bin", "not an LZMA stream");
  SaveProjectToFile(dir / "demo.vlq");
  const Bytes repacked = ReadBytes(dir / "demo_ssbo2.bin");
  // Emptied first, so the comparison cannot succeed on the bytes of the earlier decode.
  unpacked.clear();
  ASSERT_TRUE(LZMADecodeToVector(repacked.data(), repacked.size(), unpacked));
  EXPECT_EQ(unpacked, buffer);
  // Changed data or a missing file: written again; the flags are cleared.
  Project.FBOs[0].DataModified = kLongTrue;
  fs::remove(dir / "demo_gltfscene6.bin");
  SaveProjectToFile(dir / "demo.vlq");
  EXPECT_EQ(ReadBytes(dir / "demo_fbo3.bin"), picture);
  EXPECT_EQ(ReadBytes(dir / "demo_gltfscene6.bin"), model);
  EXPECT_EQ(Project.FBOs[0].DataModified, 0);

  // A base name with dots keeps them.
  SaveProjectToFile(dir / "my.demo.vlq");
  // Only the last extension is cut off: "my.demo.vlq" gives the base name "my.demo".
  EXPECT_TRUE(fs::exists(dir / "my.demo_fbo3.bin"));
}

TEST_F(ProjectProjectFile, PayloadFallbacks) {
  test::TempDir dir;
  const Bytes inlineBytes = {9, 8, 7};
  WriteString(dir / "empty.bin", "");
  WriteString(dir / "raw.bin", "RAW");
  const std::string data = LZMAInline(inlineBytes);
  // A side file that exists wins over the inline text, even when it is empty. Only if it is
  // missing is the inline text used, and with neither the payload stays empty without an error. In
  // the last element both members have the wrong type and count as absent.
  LoadText(SmallDocument(R"([{"id": 1, "datafile": "missing.bin", "data": ")" + data + R"("},
      {"id": 2, "datafile": "missing.bin"},
      {"id": 3, "datafile": "empty.bin", "data": ")" + data + R"("},
      {"id": 4, "datafile": "raw.bin", "data": ")" + data + R"("},
      {"id": 5, "data": 42, "datafile": false}])"),
           false, dir.Path().string());
  ASSERT_EQ(Project.FBOs.size(), 5u);
  EXPECT_EQ(Project.FBOs[0].Data, inlineBytes);  // a missing side file falls back to the inline text
  EXPECT_TRUE(Project.FBOs[1].Data.empty());
  EXPECT_TRUE(Project.FBOs[2].Data.empty());     // an empty one does not
  // The element is not marked as compressed, so the three bytes are the payload and are not
  // unpacked.
  EXPECT_EQ(Project.FBOs[3].Data, (Bytes{'R', 'A', 'W'}));
  EXPECT_TRUE(Project.FBOs[4].Data.empty());
}

// ------------------------------------------------------------------ damaged files

TEST_F(ProjectProjectFile, DamagedFilesFailAndLeaveTheProjectAsItWas) {
  test::TempDir dir;
  const Bytes good = {1, 2, 3, 4};
  Bytes badLZMA = DecodeBase64(LZMAInline(Bytes(4000, 1)));
  // Twenty bytes are the 13-byte header and seven bytes of data, while the header still promises
  // 4000 bytes.
  badLZMA.resize(20);
  WriteBytes(dir / "bad.bin", badLZMA);
  WriteBytes(dir / "raw.bin", good);
  // A header that claims 2^40 bytes in front of a few bytes of data.
  Bytes huge = DecodeBase64(LZMAInline(good));
  // The size field covers bytes 5 to 12, lowest first. Setting only its sixth byte to 1 gives
  // 256^5 = 2^40. The loader has to fail on this and not reserve the memory first.
  for (int i = 0; i < 8; ++i) huge[5 + i] = i == 5 ? 1 : 0;
  WriteBytes(dir / "huge.bin", huge);
  WriteBytes(dir / "x", good);
  fs::create_directory(dir / "sub");
  // This file really exists, so the case "sub/x" is refused for its name and not because nothing
  // was found.
  WriteBytes(dir / "sub" / "x", good);

  struct Case {
    const char* name;
    std::string json;
    const char* detail;  // expected in the detail; null: a JSON syntax error
  };
  // A video container whose first picture is no picture.
  Bytes container = {'V', 'I', 'D', 0};
  container.resize(36);
  // The container announces one frame, and the frame's own length field, the 3 in the array below,
  // matches the three bytes "bad". The structure is therefore sound and the load fails at the
  // picture itself.
  container[12] = 1;  // one frame
  const Bytes frame = {0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 'b', 'a', 'd'};
  container.insert(container.end(), frame.begin(), frame.end());
  const std::string video = R"([{"id": 2, "videodata": ")" + LZMAInline(container) + R"("}])";
  // The cases cover the order of the checks: the shape of the document, then identifiers, payloads
  // and file names. Identifiers run from 0 to 65535; a missing one, text or a number like 1e30 is
  // reported as -1. One bad element late in a list fails the whole load. File names with a
  // separator, "." or "..", or a zero byte are refused.
  const Case cases[] = {
      {"top level array", "[1, 2]", "not a JSON object"},
      {"top level string", "\"x\"", "not a JSON object"},
      {"truncated", SmallDocument().substr(0, 60), nullptr},
      {"trailing garbage", SmallDocument() + "}", nullptr},
      {"shader id 65536", SmallDocument("[]", R"([{"id": 65536}])"), "shader identifier 65536"},
      {"shader id -1", SmallDocument("[]", R"([{"id": -1}])"), "shader identifier -1"},
      {"shader id missing", SmallDocument("[]", R"([{"name": "x"}])"), "shader identifier -1"},
      {"shader id as text", SmallDocument("[]", R"([{"id": "5"}])"), "shader identifier -1"},
      {"scene id huge", SmallDocument("[]", "[]", R"([{"id": 1e30}])"), "scene identifier -1"},
      {"fbo id late", SmallDocument(R"([{"id": 1}, {"id": 70000}])"), "FBO identifier 70000"},
      {"bad base64", SmallDocument(R"([{"id": 1, "data": "!!!!"}])"), "FBO 1 data: the LZMA stream"},
      {"base64 of no LZMA", SmallDocument(R"([{"id": 1, "data": "QUJD"}])"), "FBO 1 data: the LZMA stream"},
      {"stray character", SmallDocument(R"([{"id": 1, "data": ")" + LZMAInline(good).insert(8, "\\n") + R"("}])"),
       "FBO 1 data"},
      {"bad LZMA side file", SmallDocument(R"([{"id": 4, "compressed": true, "datafile": "bad.bin"}])"),
       "FBO 4 data: the LZMA stream"},
      {"huge LZMA size", SmallDocument(R"([{"id": 4, "compressed": true, "datafile": "huge.bin"}])"), "FBO 4 data"},
      {"raw side file named as compressed",
       SmallDocument(R"([{"id": 4, "compressed": true, "datafile": "raw.bin"}])"), "FBO 4 data"},
      {"bad video picture", SmallDocument(video), "FBO 2 video data"},
      {"parent folder", SmallDocument(R"([{"id": 1, "datafile": "../x"}])"), "\"../x\" is not a plain file name"},
      {"absolute", SmallDocument(R"([{"id": 1, "datafile": "/etc/passwd"}])"), "\"/etc/passwd\""},
      {"sub folder", SmallDocument(R"([{"id": 1, "datafile": "sub/x"}])"), "\"sub/x\""},
      {"backslash", SmallDocument(R"([{"id": 1, "datafile": "sub\\x"}])"), "is not a plain file name"},
      {"dot dot", SmallDocument(R"([{"id": 1, "datafile": ".."}])"), "\"..\""},
      {"dot", SmallDocument(R"([{"id": 1, "videodatafile": "."}])"), "FBO 1 video data"},
      {"nul", SmallDocument(R"([{"id": 1, "datafile": "x\u0000y"}])"), "is not a plain file name"},
  };
  for (const Case& c : cases) {
    Reset();
    // The fixture is opened first, so there is a full project that a failed load could damage. If
    // the loader cleared it before it had read the new file completely, the digest below would
    // change.
    LoadProjectFromFile(FixtureDir() / "fixture.vlq");
    Project.Modified = true;
    // One entry of the remap table is spoiled here. It must be the identity again after the failed
    // load, although the project itself stays untouched.
    ShaderIDRemap[3] = 9;
    const std::string before = Digest();
    if (c.detail == nullptr) {
      // Syntax errors keep their own exception type and are not turned into EProjectFileError, so
      // they cannot go through LoadError.
      EXPECT_THROW(LoadText(c.json, false, dir.Path().string()), ETarvoJSONSyntaxError) << c.name;
    } else {
      const std::string detail = LoadError([&] { LoadText(c.json, false, dir.Path().string()); });
      EXPECT_NE(detail.find(c.detail), std::string::npos) << c.name << ": " << detail;
    }
    EXPECT_EQ(Digest(), before) << c.name;
    EXPECT_TRUE(Project.Modified) << c.name;  // still the open, edited project
    EXPECT_EQ(ShaderIDRemap[3], 3) << c.name;
  }

  // The same names are refused inside an archive.
  TdkArchiveZIP archive;
  // The archive has an entry "x", so a loader that reduced "../x" to its last part would find it
  // and the load would succeed.
  archive.Entries().Add("x");
  CurrentZIP = &archive;
  EXPECT_NE(LoadError([&] { LoadText(SmallDocument(R"([{"id": 1, "datafile": "../x"}])")); }).find("../x"),
            std::string::npos);
}

TEST_F(ProjectProjectFile, TruncatedFixtureNeverCrashes) {
  const std::string text = ReadString(FixtureDir() / "fixture.vlq");
  // Steps of 97 characters put the cuts in many different places: inside names, numbers, escapes
  // and payloads. Each of them must end in a syntax error; any other exception leaves the loop and
  // fails the test.
  for (std::size_t cut = 0; cut < text.size(); cut += 97) {
    Reset();
    try {
      LoadText(text.substr(0, cut), false, FixtureDir().string(), "fixture.vlq");
      EXPECT_EQ(cut, 0u);  // only the empty text loads
    } catch (const ETarvoJSONSyntaxError&) {
    }
  }
}

TEST_F(ProjectProjectFile, ShortStreamsFail) {
  // A stream that claims more bytes than it delivers.
  class ShortStream final : public Stream {
   public:
    std::size_t Read(void* buffer, std::size_t count) override {
      // A request for 100 bytes gets 3. The loader has to notice the short count and must not
      // parse the part of its buffer that was never filled.
      const std::size_t n = std::min<std::size_t>(count, 3);
      std::memset(buffer, ' ', n);
      return n;
    }
    // Reports half of what it was given, as a full disk might, so the save has to compare the
    // count that comes back.
    std::size_t Write(const void*, std::size_t count) override { return count / 2; }
    std::int64_t Seek(std::int64_t, SeekOrigin) override { return 0; }
    std::int64_t Size() override { return 100; }
    void SetSize(std::int64_t) override {}
  } shortStream;
  EXPECT_NE(LoadError([&] { LoadProjectFromStream(shortStream, "", "x.vlq", false); }).find("ended early"),
            std::string::npos);
  try {
    SaveProjectToStream(shortStream, "", "x.vlq");
    ADD_FAILURE() << "the save did not fail";
  } catch (const EProjectFileError& e) {
    EXPECT_STREQ(e.what(), kProjectSaveError);
  }
}

TEST_F(ProjectProjectFile, EmptyStreamLoadsOnlyMusic) {
  LoadProjectFromFile(FixtureDir() / "fixture.vlq");
  Project.Modified = true;
  Project.MusicPatternData[5] = 1;
  // An empty text is no document at all, so nothing is cleared and Modified stays as it was. Only
  // the look for music and module next to the project takes place.
  LoadText("");
  EXPECT_EQ(Project.FBOs.size(), 5u);  // not cleared
  EXPECT_TRUE(Project.Modified);
  EXPECT_EQ(Project.MusicPatternData[5], 0);  // zeroed before the module is looked up
}

// ------------------------------------------------------------------ saving

TEST_F(ProjectProjectFile, SavingRefusesOtherExtensions) {
  test::TempDir dir;
  LoadProjectFromFile(FixtureDir() / "fixture.vlq");
  // With this flag set, a side file is due to be written. That the folder is still empty
  // afterwards shows that the extension is checked first.
  Project.FBOs[2].DataModified = kLongTrue;
  // Only the end of the name counts, so "demo.vlq.bak" is refused too.
  for (const char* name : {"demo.txt", "demo", "demo.vlq.bak", "demo.json"}) {
    try {
      SaveProjectToFile(dir / name);
      ADD_FAILURE() << name;
    } catch (const EProjectFileError& e) {
      EXPECT_STREQ(e.what(), kProjectSaveError);
      EXPECT_NE(e.Detail().find(".vlq"), std::string::npos);
    }
  }
  EXPECT_TRUE(fs::is_empty(dir.Path()));  // neither the file nor side files
  SaveProjectToFile(dir / "DEMO.VLQ");    // the extension's case does not matter
  EXPECT_TRUE(fs::exists(dir / "DEMO.VLQ"));
  EXPECT_TRUE(fs::exists(dir / "DEMO_fbo3.bin"));
}

// ------------------------------------------------------------------ shaders and scenes

TEST_F(ProjectProjectFile, ShaderDefaultsAndNames) {
  LoadText(SmallDocument("[]", R"([{"id": 7}, {"id": 1, "primitivetype": "triangles", "color": "FF0000"},
      {"id": 2, "primitivetype": "GL_TRIANGLES", "color": "xyz"}, {"id": 3, "primitivetype": "Triangles",
      "color": ""}, {"id": 4, "primitivetype": "line_strip_adjacency", "color": "123456789"},
      {"id": 5, "primitivetype": "default", "blendequation": "GL_NOPE", "originmode": "1"}])"));
  ASSERT_EQ(Project.Shaders.size(), 6u);
  // This element has nothing but an ID, so each value below is a default of the loader.
  const TShader& s = Project.Shaders[0];
  EXPECT_EQ(s.Flags, ShaderFlagBlending | ShaderFlagColorWriteRed | ShaderFlagColorWriteGreen |
                         ShaderFlagColorWriteBlue | ShaderFlagColorWriteAlpha);
  EXPECT_EQ(s.PrimitiveType, -1);
  EXPECT_EQ(s.VertexCount, 1);
  EXPECT_EQ(s.PatchVertexCount, 4);
  EXPECT_EQ(s.IterationCount, 1);
  EXPECT_EQ(s.InstanceCount, 0);
  EXPECT_EQ(s.ComputeShaderCountGroupsX * s.ComputeShaderCountGroupsY * s.ComputeShaderCountGroupsZ, 1);
  EXPECT_EQ(s.Color, 0x008000);
  // Literal GL numbers are used from here on in place of the name functions, so a wrong entry in
  // the tables would be caught.
  EXPECT_EQ(s.BlendEquation, 0x8006u);     // GL_FUNC_ADD
  EXPECT_EQ(s.BlendSource, 0x0302u);       // GL_SRC_ALPHA
  EXPECT_EQ(s.BlendDestination, 0x0303u);  // GL_ONE_MINUS_SRC_ALPHA
  EXPECT_EQ(s.DepthFunction, 0x0201u);     // GL_LESS
  EXPECT_EQ(s.OriginMode, 0x8CA1u);        // GL_LOWER_LEFT
  EXPECT_EQ(s.DepthMode, 0x935Eu);         // GL_NEGATIVE_ONE_TO_ONE
  EXPECT_TRUE(s.VertexShader.empty() && s.SharedShader.empty());
  EXPECT_EQ(Project.Shaders[1].PrimitiveType, 4);
  // The text is red, green, blue, while the number keeps red in its low byte: "FF0000" becomes
  // 0x0000ff. Text that is no hex number, is empty or is too long gives the default 0x008000.
  EXPECT_EQ(Project.Shaders[1].Color, 0x0000ff);
  EXPECT_EQ(Project.Shaders[2].PrimitiveType, 4);
  EXPECT_EQ(Project.Shaders[2].Color, 0x008000);
  EXPECT_EQ(Project.Shaders[3].PrimitiveType, 0);  // not a word of the list, not a GL name
  EXPECT_EQ(Project.Shaders[3].Color, 0x008000);
  EXPECT_EQ(Project.Shaders[4].PrimitiveType, 11);
  EXPECT_EQ(Project.Shaders[4].Color, 0x008000);   // more than 32 bits
  // A name that is given but unknown yields 0 and not the default, which is for missing members
  // only. Text that is a number, like the "1" below, is used as that number.
  EXPECT_EQ(Project.Shaders[5].BlendEquation, 0u);
  EXPECT_EQ(Project.Shaders[5].OriginMode, 1u);

  // Saving settles on one spelling: the short word and the GL name that were read both come out as
  // the GL name. Only "default", kept as -1, has no GL name and stays a word.
  const std::string text = SaveText();
  EXPECT_NE(text.find("\"color\": \"ff0000\""), std::string::npos);  // lower case
  EXPECT_NE(text.find("\"primitivetype\": \"GL_TRIANGLES\""), std::string::npos);
  EXPECT_EQ(text.find("\"primitivetype\": \"triangles\""), std::string::npos);
  EXPECT_NE(text.find("\"primitivetype\": \"default\""), std::string::npos);
}

TEST_F(ProjectProjectFile, EnvelopesAndCameraPaths) {
  LoadText(SmallDocument("[]", "[]", R"([{"id": 1, "envelopes": [
      {"id": 70001, "negvalue": 300, "posvalue": -1, "nodes": [
        {"tick": 50, "value": 1}, {"tick": 10, "value": 2, "interpolation": "Linear"},
        {"tick": 30, "value": 3}, {"tick": 10, "value": 4, "interpolation": "cubic"}, 7]}, "skip"],
      "camerapath": {"nodes": [{"tick": 9, "easein": -1, "tension": -5, "continuity": 300,
        "interpolation": "linear", "position": {"x": 1e300}},
        {"tick": 3, "orientation": {"w": 1}, "position": [1, 2, 3]}]}},
    {"id": 2}])"));
  ASSERT_EQ(Project.Scenes.size(), 2u);
  const TScene& s = Project.Scenes[0];
  ASSERT_EQ(s.Envelopes.size(), 1u);
  const TEnvelope& e = s.Envelopes[0];
  // Small fields keep their low bits: the ID 70001 becomes 4465, and the value 300 in one byte
  // becomes 300 - 256 = 44, as -1 becomes 255.
  EXPECT_EQ(e.ID, 70001 - 65536);
  EXPECT_EQ(e.NegValue, 44);
  EXPECT_EQ(e.PosValue, 255);
  ASSERT_EQ(e.NodeCount, 4);
  // In the file the ticks are 50, 10, 30, 10 with the values 1, 2, 3, 4. Sorting by tick gives 10,
  // 10, 30, 50 with 2, 4, 3, 1; a sort that is not stable could swap 2 and 4.
  const std::int32_t ticks[] = {10, 10, 30, 50};
  const std::uint8_t values[] = {2, 4, 3, 1};  // equal ticks keep the file's order
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(e.Nodes[i].Tick, ticks[i]);
    EXPECT_EQ(e.Nodes[i].Value, values[i]);
  }
  EXPECT_EQ(e.Nodes[0].Interpolation, eiNone);  // "Linear" is not a word of the list
  EXPECT_EQ(e.Nodes[1].Interpolation, eiCubic);
  const TCameraPath& c = s.CameraPath;
  EXPECT_FALSE(c.Active);
  EXPECT_TRUE(c.KochanekBartelsSplineBugEmulation);
  EXPECT_EQ(c.FieldOfViewAngle, 45.0);
  EXPECT_EQ(c.QuaternionQuantizationMode, qqm32BitFloat);
  ASSERT_EQ(c.NodeCount, 2);
  // Key frames are not sorted, unlike envelope nodes: tick 9 stays in front of tick 3.
  EXPECT_EQ(c.Nodes[0].Tick, 9);
  EXPECT_EQ(c.Nodes[0].EaseIn, 255);
  // Tension and bias are signed and keep -5, whereas ease values are unsigned and turn -1 into
  // 255. Continuity wraps in the same eight bits, from 300 to 44.
  EXPECT_EQ(c.Nodes[0].Tension, -5);
  EXPECT_EQ(c.Nodes[0].Continuity, 44);
  // 1e300 fits a double but not a float, so the conversion gives infinity.
  EXPECT_TRUE(std::isinf(c.Nodes[0].Position.x));
  EXPECT_EQ(c.Nodes[0].Orientation.w, 0.0f);  // no "orientation": all zero
  EXPECT_EQ(c.Nodes[1].Orientation.w, 1.0f);
  EXPECT_EQ(c.Nodes[1].Position.y, 0.0f);     // not an object: not read
  // Without "camerapath" the path is the all-zero record.
  const TCameraPath& zero = Project.Scenes[1].CameraPath;
  EXPECT_FALSE(zero.Active || zero.KochanekBartelsSplineBugEmulation);
  EXPECT_EQ(zero.FieldOfViewAngle, 0.0);
  EXPECT_EQ(zero.QuaternionQuantizationMode, qqm8Bit);
  EXPECT_EQ(zero.NodeCount, 0);
  EXPECT_TRUE(Project.Scenes[1].GLTFSceneAnimationLooping && Project.Scenes[1].GLTFSceneShadows);

  const std::string text = SaveText();
  // The wrapped numbers are written, not those of the original text, so a second load gives the
  // same project.
  EXPECT_NE(text.find("\"posvalue\": 255"), std::string::npos);
  EXPECT_NE(text.find("\"tension\": -5"), std::string::npos);
  EXPECT_NE(text.find("\"easein\": 255"), std::string::npos);
  EXPECT_NE(text.find("\"x\": null"), std::string::npos);  // JSON has no infinity
  // Only the valid nodes are written.
  Project.Scenes[0].Envelopes[0].NodeCount = 2;
  // The count claims 99 nodes where there are two. The writer must stop at whichever is lower, the
  // count or the nodes present; for the envelope that is the count, 2 of 4.
  Project.Scenes[0].CameraPath.NodeCount = 99;
  const std::string fewer = SaveText();
  const auto count = [](const std::string& t, const std::string& what) {
    // The quote in front of the searched name matters: "value": must not match inside "posvalue":
    // or "negvalue":.
    std::size_t n = 0;
    for (std::size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(fewer, "\"value\":"), 2u);
  EXPECT_EQ(count(fewer, "\"easeout\":"), 2u);
}

// ------------------------------------------------------------------ patterns and tracks

TEST_F(ProjectProjectFile, PatternsAndTracks) {
  LoadText(R"({"patterns": [{"id": 7, "name": "a"}, 5, {"name": "no id"}, {"id": 7, "name": "second 7"}],
    "tracks": [
      {"name": "t1", "target": "fbo12", "clearbuffer": false, "cleardepthwithzero": true, "patternorders": [
        {"time": 100, "pattern": 7}, {"time": 50, "pattern": 99}, {"time": 20}, {"time": 5, "pattern": -3}]},
      {"target": "fbo"}, {"target": "fbox"}, {"target": "FBO12"}, {"target": "fbo-4"},
      {"target": "fbo99999999999"}, {"target": "screen", "clearbuffer": true}, {"target": 3}]})");
  // Four items, one of them a number that is skipped, leave three patterns.
  ASSERT_EQ(Project.Patterns->Count(), 3);
  EXPECT_EQ(Project.Patterns->GetPattern(1)->ID, -3);  // index 2 of the array, counting the skipped item
  const TEngineTrack* t1 = Project.Tracks->GetTrack(0);
  EXPECT_EQ(t1->Target, 12);
  EXPECT_EQ(t1->ClearMode, 0);
  // The orders at 50 and 20 name no existing pattern and are dropped. The one at 5 names -3, which
  // is the number that the pattern without an ID was given, so it stays.
  ASSERT_EQ(t1->Orders.Count(), 2);  // unknown and missing patterns are dropped
  EXPECT_EQ(t1->Orders.GetOrder(0)->Time, 100);
  EXPECT_EQ(t1->Orders.GetOrder(0)->Pattern->Name, "a");  // the first pattern with that identifier
  EXPECT_EQ(t1->Orders.GetOrder(1)->Pattern->Name, "no id");
  // In order: no number, no digits, wrong case, a negative number, one too large, the screen and a
  // value that is not text. What cannot be read becomes -1, while "fbo-4" is read as -4.
  const std::int32_t targets[] = {-1, -1, -1, -4, -1, 0, -1};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(Project.Tracks->GetTrack(i + 1)->Target, targets[i]) << i;
  EXPECT_EQ(Project.Tracks->GetTrack(6)->ClearMode, 1);

  // Writing renumbers the patterns by position; order ids run across tracks.
  Project.Tracks->GetTrack(1)->ClearMode = 2;
  // The order is built for its track and then handed over to that track's list, which owns it from
  // there on.
  auto extra = std::make_unique<TEnginePatternOrder>(Project.Tracks->GetTrack(1));
  extra->Pattern = Project.Patterns->GetPattern(2);
  Project.Tracks->GetTrack(1)->Orders.Add(std::move(extra));
  TEnginePattern stranger;
  auto lost = std::make_unique<TEnginePatternOrder>(Project.Tracks->GetTrack(1));
  lost->Pattern = &stranger;  // not in the list: not written
  Project.Tracks->GetTrack(1)->Orders.Add(std::move(lost));
  // The save itself sets the pattern IDs to 0, 1, 2, so the two checks that follow look at the
  // project and not at the text.
  const std::string text = SaveText();
  EXPECT_EQ(Project.Patterns->GetPattern(0)->ID, 0);
  EXPECT_EQ(Project.Patterns->GetPattern(2)->ID, 2);
  const auto r = test::RunProgram({test::kPython, "-c", R"(
import json, sys
d = json.load(sys.stdin)
print([p['id'] for p in d['patterns']])
print([(o['id'], o['pattern']) for t in d['tracks'] for o in t['patternorders']])
print([(t['target'], t['clearbuffer'], t['cleardepthwithzero']) for t in d['tracks']][:2])
)"},
                                  {}, text);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The order of the stranger is left out and uses up no number, so the identifiers stay 0, 1, 2
  // across both tracks. ClearMode 0 writes both flags as false and 2 writes both as true. For the
  // first track that also means that the depth flag it was read with is not kept.
  EXPECT_EQ(r.out, "[0, 1, 2]\n[(0, 0), (1, 1), (2, 2)]\n[('fbo12', False, False), ('invisible', True, True)]\n");
}

// ------------------------------------------------------------------ combine mode

TEST_F(ProjectProjectFile, CombineRemapsClashingIdentifiers) {
  // The open project: shaders 1..8, scenes 1 and 2, FBO 0, glTF scene 1,
  // one pattern and one track.
  ClearProject();
  for (std::uint16_t id = 1; id <= 8; ++id) Project.Shaders.emplace_back().ID = id;
  Project.Scenes.emplace_back().ID = 1;
  Project.Scenes.emplace_back().ID = 2;
  Project.FBOs.emplace_back().ID = 0;
  Project.GLTFScenes.emplace_back().ID = 1;
  // 65535 is the highest ID. When it clashes, the search cannot go on upwards and has to find 1.
  Project.SSBOs.emplace_back().ID = 65535;
  Project.Patterns->Add(std::make_unique<TEnginePattern>());
  Project.Tracks->Add(std::make_unique<TEngineTrack>());
  Project.BPM = 15000;
  Project.HTTPServerPort = 1;
  Project.NonReplaceList = "old";
  Project.FBODivFactor = 9;

  struct Clash {
    const char* kind;
    std::vector<int> fileIDs;
    std::vector<int> given;
  };
  // An ID that is free is kept; one that is taken moves to the lowest free one, counting from 1.
  // Elements are handled one by one, so earlier moves count as taken: with 1 to 8 open, 5 becomes
  // 9, the file's 9 then becomes 10 and the second 5 becomes 11. Zero is kept if the file uses it
  // but is not given out.
  const Clash table[] = {
      {"shaders", {5, 9, 5, 12, 0}, {9, 10, 11, 12, 0}},  // the second 5 moves on; 9 taken by then
      {"scenes", {1, 3, 2}, {3, 4, 5}},  // 3 is taken by the moved 1 when the file's 3 comes
      {"fbos", {0, 2}, {1, 2}},
      {"gltf", {1}, {2}},
      {"ssbos", {65535, 1}, {1, 2}},
  };
  const std::string json = R"({"properties": {"renderupdateinterval": 99}, "music": {"bpm": 60},
    "httpserver": {"port": 2},
    "fbos": {"divfactor": 4, "basewidth": 5, "baseheight": 6, "fbos": [{"id": 0}, {"id": 2}]},
    "ssbos": {"ssbos": [{"id": 65535}, {"id": 1}]},
    "gltfscenes": {"GLTFScenes": [{"id": 1}]},
    "shaders": [{"id": 5}, {"id": 9}, {"id": 5}, {"id": 12}, {"id": 0}],
    "scenes": [{"id": 1, "shader": 5, "gltfscene": 1}, {"id": 3, "shader": 9}, {"id": 2, "shader": 70000}],
    "patterns": [{"id": 0, "name": "new", "scene": 1}, {"id": 1, "scene": 3}, {"id": 2, "scene": 9}],
    "tracks": [{"name": "new", "patternorders": [{"pattern": 0}, {"pattern": -1}]}],
    "nonreplacelist": "new"})";
  // The open pattern names scene 2, which the file also has and which moves to 5. The value must
  // not follow that move, since it means the open project's scene.
  Project.Patterns->GetPattern(0)->SceneID = 2;
  Project.Modified = false;
  LoadText(json, true);
  // The combined project is the open one's edit: closing must ask.
  EXPECT_TRUE(Project.Modified);

  // The second argument skips the elements that were open before, so only the added ones are
  // compared.
  const auto ids = [](const auto& records, std::size_t from) {
    std::vector<int> out;
    for (std::size_t i = from; i < records.size(); ++i) out.push_back(records[i].ID);
    return out;
  };
  EXPECT_EQ(ids(Project.Shaders, 8), table[0].given);
  EXPECT_EQ(ids(Project.Scenes, 2), table[1].given);
  EXPECT_EQ(ids(Project.FBOs, 1), table[2].given);
  EXPECT_EQ(ids(Project.GLTFScenes, 1), table[3].given);
  EXPECT_EQ(ids(Project.SSBOs, 1), table[4].given);
  EXPECT_EQ(ShaderIDRemap[5], 11);  // the last element of a file identifier names the entry
  EXPECT_EQ(ShaderIDRemap[9], 10);
  EXPECT_EQ(ShaderIDRemap[12], 12);
  EXPECT_EQ(ShaderIDRemap[4], 4);
  EXPECT_EQ(SceneIDRemap[1], 3);
  EXPECT_EQ(SceneIDRemap[3], 4);
  EXPECT_EQ(FBOIDRemap[0], 1);
  EXPECT_EQ(GLTFSceneIDRemap[1], 2);
  EXPECT_EQ(SSBOIDRemap[65535], 1);
  // Scenes name the shaders and glTF scenes as they were given.
  EXPECT_EQ(Project.Scenes[2].ShaderID, 11);
  // The references follow the tables: shader 5 leads to 11, glTF scene 1 to 2 and shader 9 to 10.
  // 70000 is first cut to 16 bits, 4464, and has no entry of its own, so it stays.
  EXPECT_EQ(Project.Scenes[2].GLTFSceneID, 2);
  EXPECT_EQ(Project.Scenes[3].ShaderID, 10);
  EXPECT_EQ(Project.Scenes[4].ShaderID, 70000 - 65536);

  // The open project keeps its settings; the FBO-wide ones are the file's.
  EXPECT_EQ(Project.BPM, 15000);
  EXPECT_EQ(Project.HTTPServerPort, 1);
  EXPECT_EQ(Project.FBODivFactor, 4);
  EXPECT_EQ(Project.FBOBaseWidth, 5);
  EXPECT_EQ(Project.FBOBaseHeight, 6);
  EXPECT_EQ(Project.NonReplaceList, "new");
  ASSERT_EQ(Project.Patterns->Count(), 4);
  // The open pattern had ID 0, which the file uses as well. Its own orders point at the object and
  // not at the number, so it can give up the number during the load.
  EXPECT_EQ(Project.Patterns->GetPattern(0)->ID, -1);
  // Patterns name their scenes as they were given (a scene the file lacks
  // keeps its number); the open project's pattern keeps its own.
  EXPECT_EQ(Project.Patterns->GetPattern(0)->SceneID, 2);
  EXPECT_EQ(Project.Patterns->GetPattern(1)->SceneID, 3);
  EXPECT_EQ(Project.Patterns->GetPattern(2)->SceneID, 4);
  EXPECT_EQ(Project.Patterns->GetPattern(3)->SceneID, 9);
  ASSERT_EQ(Project.Tracks->Count(), 2);
  // The old pattern (now -1) is out of reach of the file's orders.
  EXPECT_EQ(Project.Tracks->GetTrack(1)->Orders.Count(), 1);
  // The order for pattern 0 finds the file's pattern, which is at index 1 behind the open one. The
  // order for -1 finds nothing and is dropped.
  EXPECT_EQ(Project.Tracks->GetTrack(1)->Orders.GetOrder(0)->Pattern, Project.Patterns->GetPattern(1));
  // The map is rebuilt over the joined array: eight open shaders, and the file's third one, now ID
  // 11, at index 10.
  EXPECT_EQ(Project.ShaderIDMap[11], 10);

  // A second combine starts from the identity again.
  LoadText(R"({"shaders": [{"id": 200}]})", true);
  // If the tables were kept, entry 5 would still lead to 11 and references in the second file
  // would go to a shader of the first.
  EXPECT_EQ(ShaderIDRemap[5], 5);
  EXPECT_EQ(Project.Shaders.back().ID, 200);
}

TEST_F(ProjectProjectFile, CombineFindsTheCombinedFilesSideFiles) {
  // Open one project, then combine the fixture from its own folder: its
  // side files must be found there under its own name.
  ClearProject();
  Project.FBOs.emplace_back().ID = 3;
  Project.BPM = 9000;
  LoadProjectFromFile(FixtureDir() / "fixture.vlq", true);
  ASSERT_EQ(Project.FBOs.size(), 6u);
  // The file's FBO 3 moved to the lowest identifier free by then: 1 and 2
  // came before it.
  EXPECT_EQ(Project.FBOs[3].ID, 4);
  // The payload came from fixture_fbo3.bin although the element is now number 4, so side files
  // have to be read by the name in the file and not by the new ID.
  EXPECT_EQ(Project.FBOs[3].Data, ReadBytes(FixtureDir() / "expected" / "fbo3.raw"));
  EXPECT_EQ(Project.FBOs[5].VideoData, ReadBytes(FixtureDir() / "expected" / "fbo5_video.raw"));
  EXPECT_EQ(Project.SSBOs[1].Data, ReadBytes(FixtureDir() / "expected" / "ssbo2.raw"));
  EXPECT_EQ(Project.BPM, 9000);
}

// ------------------------------------------------------------------ progress, music, module

std::vector<std::pair<float, std::int32_t>> progressReports;
// The fraction at which the hook gives up. The reports stay below 2, so that value means no abort.
float abortAt = 2.0f;

// The hook is a plain function, so its records and its limit are globals that the test sets before
// each use. It stores the report before it throws, and the exception has to travel through the
// loader unchanged.
bool RecordProgress(float fraction, std::int32_t texture, std::int32_t frames) {
  EXPECT_EQ(texture, 0);
  progressReports.emplace_back(fraction, frames);
  if (fraction >= abortAt) throw EDemoAbort();
  return true;
}

TEST_F(ProjectProjectFile, ProgressReportsAndAbort) {
  progressReports.clear();
  abortAt = 2.0f;
  SetLoadingProgressHook(RecordProgress);
  LoadProjectFromFile(FixtureDir() / "fixture.vlq");
  ASSERT_FALSE(progressReports.empty());
  EXPECT_EQ(progressReports.front(), std::make_pair(0.0f, 1));
  EXPECT_EQ(progressReports.back(), std::make_pair(0.5f, 4));
  for (std::size_t i = 1; i < progressReports.size(); ++i)
    EXPECT_LE(progressReports[i - 1].first, progressReports[i].first) << i;
  const auto has = [](float f, std::int32_t frames) {
    return std::find(progressReports.begin(), progressReports.end(), std::make_pair(f, frames)) !=
           progressReports.end();
  };
  // Each section has its share of the bar, and a report comes before an element is read: ahead of
  // the fifth of five FBOs, 4/5 of the share from 0.05 to 0.1 is done, which is 0.09. The values
  // are spelled out as float expressions because the pairs are compared for exact equality.
  EXPECT_TRUE(has(0.05f + 0.05f * 4 / 5, 1));  // the fifth FBO
  EXPECT_TRUE(has(0.1f + 0.1f * 3 / 4, 1));    // the fourth SSBO
  EXPECT_TRUE(has(0.3f + 0.1f * 1 / 2, 1));    // the second shader
  EXPECT_TRUE(has(0.425f, 4) && has(0.45f, 4) && has(0.475f, 4));

  // An abort from the player's hook passes through and changes nothing.
  Project.Modified = true;
  const std::string before = Digest();
  // The limits stop the load at its first report, between sections, among the shaders and close to
  // its end, so a change to the open project at any of these stages would show in the digest.
  for (float at : {0.0f, 0.1f, 0.35f, 0.475f}) {
    abortAt = at;
    EXPECT_THROW(LoadProjectFromFile(FixtureDir() / "fixture.vlq"), EDemoAbort) << at;
    // The hook is taken off while the digest is made and put back for the next limit, so only the
    // load can be aborted.
    SetLoadingProgressHook(nullptr);
    EXPECT_EQ(Digest(), before) << at;
    SetLoadingProgressHook(RecordProgress);
  }
  EXPECT_TRUE(Project.Modified);
}

TEST_F(ProjectProjectFile, MusicAndModuleAreLookedUpNextToTheProject) {
  test::TempDir dir;
  CopyFolder(FixtureDir(), dir.Path());
  // A short WAVE song and a tracker module named after the project.
  const auto wav = test::RunProgram({test::kPython, "-c", R"(
import wave, struct
w = wave.open('fixture.wav', 'wb')
w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
w.writeframes(b''.join(struct.pack('<hh', i * 10, -i * 10) for i in range(2000)))
w.close()
)"},
                                    dir.Path());
  ASSERT_EQ(wav.exitCode, 0) << wav.err;
  const auto mod = test::RunProgram({test::kPython, (test::DataDir() / "trackermodule" / "MakeModule.py").string(),
                                     "--random", "4", (dir / "fixture.kxm").string()});
  ASSERT_EQ(mod.exitCode, 0) << mod.err;

  // The load is to fill these streams; after SetUp both are null.
  MusicDataStream = std::make_unique<TMemoryStream>();
  MusicModuleStream = std::make_unique<TMemoryStream>();
  const TProjectLoadResult result = LoadProjectFromFile(dir / "fixture.vlq");
  EXPECT_TRUE(result.MusicFound && result.MusicLoaded && result.ModuleFound && result.ModuleLoaded);
  TProjectWaveSampleValues song;
  std::unique_ptr<TMemoryStream> ogg;
  // Decoding the same file directly gives the reference, so the test checks that the loader found
  // and handed on the right song, not how it is decoded.
  ASSERT_TRUE(LoadMusicFromStream(ReadBytes(dir / "fixture.wav"), song, ogg));
  ASSERT_EQ(Project.WaveSampleValues.size(), song.size());
  EXPECT_TRUE(std::equal(song.begin(), song.end(), Project.WaveSampleValues.begin(),
                         [](const auto& a, const auto& b) { return a.Left == b.Left && a.Right == b.Right; }));
  EXPECT_EQ(*MusicDataStream, ReadBytes(dir / "fixture.wav"));
  EXPECT_EQ(*MusicModuleStream, ReadBytes(dir / "fixture.kxm"));
  std::vector<std::uint8_t> expected(kMusicPatternDataSize);
  ASSERT_TRUE(LoadMusicPatternDataFromModule(ReadBytes(dir / "fixture.kxm"), TMusicPatternDataView(expected.data(), kMusicPatternDataSize)));
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), Project.MusicPatternData.begin()));

  // The same from an archive: "music.dat" and "music.kxm".
  const std::string digest = Digest();
  const auto songSize = Project.WaveSampleValues.size();
  // The archive is packed while song and module are still open, since the Reset that follows drops
  // them.
  const Bytes zip = PackProjectArchive(false);
  Reset();
  TdkArchiveZIP archive;
  archive.LoadFromStream(std::make_unique<MemoryStream>(zip));
  MemoryStream text;
  archive.Entries().Find(kProjectArchiveEntry)->SaveToStream(&text);
  text.SetPosition(0);
  CurrentZIP = &archive;
  const TProjectLoadResult packed = LoadProjectFromStream(text, "", kProjectArchiveBaseName, false);
  CurrentZIP = nullptr;
  EXPECT_TRUE(packed.MusicLoaded && packed.ModuleLoaded);
  EXPECT_EQ(Project.WaveSampleValues.size(), songSize);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), Project.MusicPatternData.begin()));
  EXPECT_EQ(Digest(), digest);

  // Music that does not decode: the project opens without it; ".ogg" is the
  // second choice.
  Reset();
  // The .wav has to go, because it is tried first and would hide the .ogg.
  fs::remove(dir / "fixture.wav");
  WriteString(dir / "fixture.ogg", "OggS but not really");
  MusicDataStream = std::make_unique<TMemoryStream>();
  const TProjectLoadResult broken = LoadProjectFromFile(dir / "fixture.vlq");
  // Found and loaded are separate answers: the file is there, but it gives no samples, and the
  // rest of the project still opens.
  EXPECT_TRUE(broken.MusicFound);
  EXPECT_FALSE(broken.MusicLoaded);
  EXPECT_TRUE(Project.WaveSampleValues.empty());
  EXPECT_EQ(Project.FBOs.size(), 5u);
  // It is named, with why, and its bytes stay the project's song file.
  EXPECT_EQ(broken.MusicFile, (dir / "fixture.ogg").string());
  EXPECT_EQ(MusicLoadWarning(broken), "the song " + (dir / "fixture.ogg").string() + " does not decode: " +
                                          broken.MusicFailure +
                                          "; the project has no music (a save or an archive keeps the file)");
  EXPECT_FALSE(broken.MusicFailure.empty());
  // The undecodable bytes are kept, so a later save can write the song file again instead of
  // losing it.
  EXPECT_EQ(*MusicDataStream, ReadBytes(dir / "fixture.ogg"));
  EXPECT_EQ(Project.SongFailure, (dir / "fixture.ogg").string() + " does not decode: " + broken.MusicFailure);

  // Combining loads neither.
  Project.MusicPatternData[0] = 42;
  // The song and the module still lie beside the project and would be found by a plain load.
  // Combining must leave the open project's music alone.
  const TProjectLoadResult combined = LoadProjectFromFile(dir / "fixture.vlq", true);
  EXPECT_FALSE(combined.MusicFound || combined.ModuleFound);
  EXPECT_EQ(Project.MusicPatternData[0], 42);
}

TEST_F(ProjectProjectFile, SideFileThatIsNoFileFallsBack) {
  test::TempDir dir;
  CopyFolder(FixtureDir(), dir.Path());
  fs::remove(dir / "fixture_ssbo3.bin");
  // Something of that name exists but cannot be read as a file. The loader has to treat it like a
  // missing side file and not fail.
  fs::create_directory(dir / "fixture_ssbo3.bin");  // a folder of that name: no side file
  LoadProjectFromFile(dir / "fixture.vlq");
  EXPECT_TRUE(Project.SSBOs[2].Data.empty());  // no inline text either
}

}  // namespace
