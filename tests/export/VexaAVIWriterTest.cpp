#include "export/VexaAVIWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/FileStream.h"
#include "platform/SystemError.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

gd::TVexaAVIWriterSettings Settings(std::int32_t codec, std::int32_t w, std::int32_t h, bool audio = true) {
  gd::TVexaAVIWriterSettings s;
  s.Codec = codec;
  s.Width = w;
  s.Height = h;
  if (audio) {
    s.AudioRate = 44100;
    s.AudioChannels = 2;
    s.AudioBits = 16;
  }
  return s;
}

std::uint32_t U32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

std::size_t Count(const std::vector<std::uint8_t>& b, const char* id) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 4 <= b.size(); ++i) n += std::memcmp(b.data() + i, id, 4) == 0;
  return n;
}

// ffprobe/ffmpeg and numpy on files from avi-write: codecs, pixels, audio,
// layout, skipped indices, odd sizes, segments and seeking
// (tests/data/export/avi_oracle.py).
TEST(VexaAVIWriter, FilesReadBackThroughFFmpeg) {
  for (const char* program : {"ffprobe", "ffmpeg"}) {
    if (!gd::test::HaveProgram(program)) GTEST_SKIP() << program << " missing";
  }
  gd::test::TempDir dir;
  const std::string tool = fs::absolute(gd::test::BinDir() / "glimmerdock-tool").string();
  const auto r = gd::test::RunProgram(
      {gd::test::kPython, (gd::test::DataDir() / "export/avi_oracle.py").string(), tool, dir.Path().string()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

TEST(VexaAVIWriter, RefusesUnusableSettings) {
  gd::MemoryStream m;
  EXPECT_THROW(gd::TVexaAVIWriter(m, Settings(gd::acRGB2, 1, 100)), gd::EVexaAVIWriter);
  EXPECT_THROW(gd::TVexaAVIWriter(m, Settings(gd::acMJPG, 65536, 2)), gd::EVexaAVIWriter);
  EXPECT_THROW(gd::TVexaAVIWriter(m, Settings(gd::acRGB2, 0, 0)), gd::EVexaAVIWriter);
  // A frame that can never fit into one segment.
  auto big = Settings(gd::acRGB2, 64, 64);
  big.SegmentLimit = 64 * 64 * 4;
  EXPECT_THROW(gd::TVexaAVIWriter(m, big), gd::EVexaAVIWriter);
  for (std::int32_t codec : {gd::acX264_420, gd::acX264_444}) {
    try {
      gd::TVexaAVIWriter w(m, Settings(codec, 64, 64));
      ADD_FAILURE() << "codec " << codec << " accepted";
    } catch (const gd::EVexaAVIWriter& e) {
      EXPECT_STREQ(e.what(), gd::kH264Unavailable);
    }
  }
  EXPECT_EQ(m.Size(), 0);
  // Odd sizes round down; unknown codec numbers write RGB2.
  gd::TVexaAVIWriter w(m, Settings(9, 1001, 601));
  EXPECT_EQ(w.Width(), 1000);
  EXPECT_EQ(w.Height(), 600);
}

// Indices already covered are accepted without writing; after 1024 segments
// frames and audio are refused, and the file still completes.
TEST(VexaAVIWriter, FrameIndicesAndTheSegmentLimit) {
  gd::MemoryStream m;
  auto s = Settings(gd::acI420, 16, 16);
  s.SegmentLimit = 600;  // one 384-byte frame per segment, audio in its own
  std::vector<std::uint8_t> frame(16 * 16 * 4, 90);
  std::vector<std::uint8_t> slice(100, 7);
  {
    gd::TVexaAVIWriter w(m, s);
    EXPECT_TRUE(w.AddVideoFrame(frame.data(), 16, 16, 0));
    const auto size = m.Size();
    EXPECT_TRUE(w.AddVideoFrame(frame.data(), 16, 16, 0));
    EXPECT_EQ(m.Size(), size);
    EXPECT_FALSE(w.AddVideoFrame(nullptr, 16, 16, 1));
    std::uint32_t written = 1;
    bool refused = false;
    for (std::uint32_t i = 1; i < 3000 && !refused; ++i) {
      refused = !w.AddVideoFrame(frame.data(), 16, 16, i);
      written += !refused;
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(w.SegmentCount(), 1024u);
    EXPECT_EQ(written, 1024u);
    EXPECT_FALSE(w.AddAudio(slice.data(), 5000, written));
    w.Finish();
  }
  const auto& b = m.Bytes();
  EXPECT_EQ(Count(b, "AVIX"), 1023u);
  EXPECT_EQ(Count(b, "idx1"), 1u);
  // Super index: 1024 entries in use (at the start of the video "indx" data).
  const std::size_t indx = 12 + 12 + 8 + 56 + 12 + 8 + 56 + 8 + 40 + 8;
  ASSERT_EQ(std::memcmp(b.data() + indx - 8, "indx", 4), 0);
  EXPECT_EQ(U32At(b, indx + 4), 1024u);
}

// Write failures surface as errors naming the call; a temporary file is
// removed unless committed, and a commit puts it under the target name.
TEST(VexaAVIWriter, WriteErrorsAndTemporaryFiles) {
  if (fs::exists("/dev/full")) {
    gd::platform::FileStream full("/dev/full", gd::platform::FileStream::Mode::ReadWrite);
    try {
      gd::TVexaAVIWriter w(full, Settings(gd::acRGB2, 16, 16));
      ADD_FAILURE() << "writing to /dev/full succeeded";
    } catch (const gd::platform::ESystemError& e) {
      EXPECT_NE(std::string(e.what()).find("write: /dev/full"), std::string::npos) << e.what();
    }
  }
  gd::test::TempDir dir;
  const auto target = dir / "out.avi";
  std::vector<std::uint8_t> frame(16 * 16 * 4, 200);
  {
    auto file = gd::platform::FileStream::CreateTemporaryFor(target);
    gd::TVexaAVIWriter w(file, Settings(gd::acRGB2, 16, 16));
    w.AddVideoFrame(frame.data(), 16, 16, 0);
  }
  EXPECT_TRUE(fs::is_empty(dir.Path()));
  {
    auto file = gd::platform::FileStream::CreateTemporaryFor(target);
    gd::TVexaAVIWriter w(file, Settings(gd::acRGB2, 16, 16));
    w.AddVideoFrame(frame.data(), 16, 16, 0);
    w.Finish();
    file.Commit();
  }
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

}  // namespace
