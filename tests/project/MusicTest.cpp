#include "project/Music.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

#include "platform/Files.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace gd;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// Helpers

// The data folder from the test runner, else the one beside this file.
fs::path Script(const std::string& name) {
  const fs::path data = test::DataDir();
  const fs::path dir = fs::exists(data / "music") ? data : fs::path(__FILE__).parent_path().parent_path() / "data";
  return dir / "music" / name;
}

// Runs an outside program that must succeed; a failure ends the test.
void RunOk(const std::vector<std::string>& argv) {
  const auto r = test::RunProgram(argv);
  if (r.exitCode != 0) {
    throw std::runtime_error(argv[0] + " " + (argv.size() > 1 ? argv[1] : "") + " failed:\n" + r.err);
  }
}

// Song frames as left/right int16 pairs, for comparing with raw files.
std::vector<std::int16_t> Raw16(const fs::path& file) {
  const Bytes b = platform::ReadWholeFile(file);
  std::vector<std::int16_t> v(b.size() / 2);
  std::memcpy(v.data(), b.data(), v.size() * 2);
  return v;
}

std::optional<TProjectWaveSampleValues> Decode(const Bytes& file) {
  TProjectWaveSampleValues song;
  std::unique_ptr<TMemoryStream> ogg;
  if (!LoadMusicFromStream(file, song, ogg)) return std::nullopt;
  return song;
}

void Put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

struct Chunk {
  std::string id;  // four bytes
  Bytes data;
  std::optional<std::uint32_t> declared;  // size field, when not the data's
};

// pad: odd-sized chunks are followed by a pad byte, as RIFF writers do.
Bytes Riff(const std::vector<Chunk>& chunks, const char* form = "WAVE", bool pad = true) {
  const std::string head = std::string("RIFF") + std::string(4, '\0') + std::string(form, 4);
  Bytes b(head.begin(), head.end());
  for (const auto& c : chunks) {
    b.insert(b.end(), c.id.begin(), c.id.end());
    Put32(b, c.declared.value_or(static_cast<std::uint32_t>(c.data.size())));
    b.insert(b.end(), c.data.begin(), c.data.end());
    if (pad && c.data.size() % 2 != 0) b.push_back(0);
  }
  const auto size = static_cast<std::uint32_t>(b.size() - 8);
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  return b;
}

Chunk Fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
          std::uint16_t blockAlign = 0, const std::string& id = "fmt ") {
  if (blockAlign == 0) blockAlign = static_cast<std::uint16_t>(channels * bits / 8);
  Bytes d;
  Put16(d, tag);
  Put16(d, channels);
  Put32(d, rate);
  Put32(d, rate * blockAlign);
  Put16(d, blockAlign);
  Put16(d, bits);
  return {id, d, std::nullopt};
}

// A WAVE_FORMAT_EXTENSIBLE format chunk whose sub-format GUID starts with
// `subFormat` and goes on with `rest` (the standard
// {0000xxxx-0000-0010-8000-00AA00389B71} by default).
Chunk ExtensibleFmt(std::uint16_t subFormat, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                    Bytes rest = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}) {
  Chunk c = Fmt(0xFFFE, channels, rate, bits);
  Put16(c.data, 22);  // cbSize
  Put16(c.data, bits);
  Put32(c.data, channels == 2 ? 3 : 4);
  Put16(c.data, subFormat);
  c.data.insert(c.data.end(), rest.begin(), rest.end());
  return c;
}

Chunk Data(Bytes d) { return {"data", std::move(d), std::nullopt}; }

Bytes Int16Frames(const std::vector<std::int16_t>& v) {
  Bytes b;
  for (const auto s : v) Put16(b, static_cast<std::uint16_t>(s));
  return b;
}

// ---------------------------------------------------------------------------
// WAVE

// Files written by python's `wave`/`struct` decode as sox decodes them to
// 16 bits; sox rounds where the decoder truncates to the top 16 bits (24 and
// 32-bit integers) and scales floats by 32768 instead of 32767, so those
// differ by at most one step.
TEST(ProjectMusic, WaveFormatsMatchSox) {
  if (!test::HaveProgram("sox")) GTEST_SKIP() << "sox missing";
  struct Case {
    int channels, bits;
    const char* format;
    int tolerance;
  };
  const Case cases[] = {
      {1, 8, "pcm", 0},        {2, 8, "pcm", 0},        {1, 16, "pcm", 0},
      {2, 16, "pcm", 0},       {1, 24, "pcm", 1},       {2, 24, "pcm", 1},
      {2, 32, "pcm", 1},       {1, 32, "float", 1},     {2, 32, "float", 1},
      {2, 24, "ext-pcm", 1},   {2, 32, "ext-float", 1}, {1, 16, "ext-pcm", 0},
  };
  test::TempDir dir;
  constexpr int kFrames = 5000;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.bits) + " bits, " +
                 std::to_string(c.channels) + " channels");
    const auto wav = dir / "in.wav";
    const auto ref = dir / "ref.raw";
    RunOk({test::kPython, Script("MakeWave.py"), wav, "44100", std::to_string(c.channels),
         std::to_string(c.bits), c.format, std::to_string(kFrames), "noise", "7"});
    RunOk({"sox", "-D", wav, "-t", "raw", "-e", "signed", "-b", "16", ref});
    const auto expected = Raw16(ref);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(kFrames * c.channels));
    const auto song = Decode(platform::ReadWholeFile(wav));
    ASSERT_TRUE(song);
    ASSERT_EQ(song->size(), static_cast<std::size_t>(kFrames + 32768));
    int worst = 0;
    for (int i = 0; i < kFrames; ++i) {
      const auto& f = (*song)[i];
      const int l = expected[i * c.channels];
      const int r = expected[i * c.channels + c.channels - 1];
      worst = std::max({worst, std::abs(f.Left - l), std::abs(f.Right - r)});
      if (c.channels == 1) {
        ASSERT_EQ(f.Left, f.Right);
      }
    }
    EXPECT_LE(worst, c.tolerance);
    for (std::size_t i = kFrames; i < song->size(); ++i) {
      ASSERT_EQ((*song)[i].Left, 0);
      ASSERT_EQ((*song)[i].Right, 0);
    }
  }
}

TEST(ProjectMusic, SampleConversions) {
  struct Case {
    const char* name;
    std::uint16_t tag, bits;
    Bytes data;
    std::vector<std::int16_t> expected;
  };
  auto floats = [](std::initializer_list<float> v) {
    Bytes b;
    for (float f : v) {
      std::uint32_t u;
      std::memcpy(&u, &f, 4);
      Put32(b, u);
    }
    return b;
  };
  const Case cases[] = {
      {"8-bit", 1, 8, {0x00, 0x80, 0xFF, 0x01}, {-32768, 0, 32512, -32512}},
      {"24-bit", 1, 24, {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF}, {-32768, 32767, -1}},
      {"32-bit integer", 1, 32, {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0x80, 0xFF, 0xFF, 0x01, 0x00},
       {32767, -32768, 1}},
      // 0.5 · 32767 = 16383.5 goes to the even 16384.
      {"float", 3, 32, floats({1.0f, 0.5f, -2.0f, -0.5f, NAN, 1e30f}), {32767, 16384, -32767, -16384, 0, 32767}},
      // A float format tag with 16 bits is read as 16-bit integers.
      {"float tag, 16 bits", 3, 16, {0x34, 0x12, 0x00, 0x80}, {0x1234, -32768}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto song = Decode(Riff({Fmt(c.tag, 1, 44100, c.bits), Data(c.data)}));
    ASSERT_TRUE(song);
    ASSERT_EQ(song->size(), 2940u + 32768u);
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ((*song)[i].Left, c.expected[i]) << i;
      EXPECT_EQ((*song)[i].Right, c.expected[i]) << i;
    }
    EXPECT_EQ((*song)[c.expected.size()].Left, 0);
  }
}

TEST(ProjectMusic, SongLengthAtTheSongRate) {
  // 100000 stereo frames: the song is the file followed by 32768 silent frames.
  std::vector<std::int16_t> v(200000);
  std::mt19937 rng(5);
  for (auto& s : v) s = static_cast<std::int16_t>(rng());
  auto song = Decode(Riff({Fmt(1, 2, 44100, 16), Data(Int16Frames(v))}));
  ASSERT_TRUE(song);
  ASSERT_EQ(song->size(), 132768u);
  for (std::size_t i = 0; i < 100000; ++i) {
    ASSERT_EQ((*song)[i].Left, v[2 * i]);
    ASSERT_EQ((*song)[i].Right, v[2 * i + 1]);
  }
  for (std::size_t i = 100000; i < song->size(); ++i) ASSERT_EQ((*song)[i].Left | (*song)[i].Right, 0);

  // Short music still gets the minimum length.
  v.resize(2000);
  song = Decode(Riff({Fmt(1, 2, 44100, 16), Data(Int16Frames(v))}));
  ASSERT_TRUE(song);
  EXPECT_EQ(song->size(), 2940u + 32768u);
  // An empty "data" chunk is silence.
  song = Decode(Riff({Fmt(1, 2, 44100, 16), Data({})}));
  ASSERT_TRUE(song);
  EXPECT_EQ(song->size(), 2940u + 32768u);
}

TEST(ProjectMusic, RejectsWhatItCannotDecode) {
  const Bytes pcm16 = Int16Frames({1, 2, 3, 4});
  Bytes noType = Riff({Fmt(1, 1, 44100, 16), Data(pcm16)});
  noType.resize(10);
  Bytes shortSmpl;  // a sampler chunk cut off at the end of the file
  {
    Bytes smpl(36, 0);
    shortSmpl = Riff({Fmt(1, 1, 44100, 16), Data(pcm16), {"smpl", smpl, std::nullopt}});
    shortSmpl.resize(shortSmpl.size() - 4);
  }
  Bytes missingLoop;  // loop count 2 needs two 24-byte loop records
  {
    Bytes smpl(36, 0);
    smpl[28] = 2;
    Bytes oneLoop = smpl;
    oneLoop.resize(36 + 24);
    missingLoop = Riff({Fmt(1, 1, 44100, 16), Data(pcm16), {"smpl", oneLoop, std::nullopt}});
  }
  Bytes badList;  // an INFO sub-chunk header beyond the end of the file
  {
    Bytes list{'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 3, 0, 0, 0, 'a', 'b'};
    badList = Riff({Fmt(1, 1, 44100, 16), Data(pcm16), {"list", list, 40}});
  }
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"three channels", Riff({Fmt(1, 3, 44100, 16), Data(pcm16)})},
      {"12 bits", Riff({Fmt(1, 1, 44100, 12), Data(pcm16)})},
      {"format tag 2", Riff({Fmt(2, 1, 44100, 16), Data(pcm16)})},
      {"IMA ADPCM stereo", Riff({Fmt(17, 2, 44100, 4, 512), Data(Bytes(512))})},
      {"IMA ADPCM 3 bits", Riff({Fmt(17, 1, 44100, 3, 256), Data(Bytes(256))})},
      {"IMA ADPCM data shorter than a block header", Riff({Fmt(17, 1, 44100, 4, 256), Data({1, 2})})},
      {"IMA ADPCM data cut short", Riff({Fmt(17, 1, 44100, 4, 256), {"data", Bytes(100), 256}})},
      {"no data chunk", Riff({Fmt(1, 1, 44100, 16)})},
      {"no format chunk", Riff({Data(pcm16)})},
      {"format chunk cut short", Riff({{"fmt ", Bytes(8), std::nullopt}})},
      {"rate 0", Riff({Fmt(1, 1, 0, 16), Data(pcm16)})},
      {"rate 999", Riff({Fmt(1, 1, 999, 16), Data(pcm16)})},
      {"rate 768001", Riff({Fmt(1, 1, 768001, 16), Data(pcm16)})},
      {"form AVI", Riff({Fmt(1, 1, 44100, 16), Data(pcm16)}, "AVI ")},
      {"RIFX", [&] { Bytes b = Riff({Fmt(1, 1, 44100, 16), Data(pcm16)}); b[3] = 'X'; return b; }()},
      {"header cut short", noType},
      {"sampler chunk cut short", shortSmpl},
      {"sampler loop missing", missingLoop},
      {"list chunk beyond the file", badList},
      {"no signature", {'O', 'g', 'g'}},
      {"empty", {}},
      {"neither Ogg nor RIFF", Bytes(64, 'x')},
      {"Ogg signature, no Ogg stream", [] { Bytes b(200, 0); std::memcpy(b.data(), "OggS", 4); return b; }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TProjectWaveSampleValues song{{7, 8}};
    auto ogg = std::make_unique<TMemoryStream>(TMemoryStream{1, 2, 3});
    EXPECT_FALSE(LoadMusicFromStream(c.file, song, ogg));
    ASSERT_EQ(song.size(), 1u);
    EXPECT_EQ(song[0].Left, 7);
    ASSERT_TRUE(ogg);
    EXPECT_EQ(*ogg, (TMemoryStream{1, 2, 3}));
  }
}

// A-law and µ-law (G.711) under the plain tags 6 and 7 and as extensible
// sub-formats decode exactly as sox and ffmpeg expand them.
TEST(ProjectMusic, ALawAndMuLawMatchSoxAndFfmpeg) {
  if (!test::HaveProgram("sox")) GTEST_SKIP() << "sox missing";
  test::TempDir dir;
  RunOk({test::kPython, Script("MakeWave.py"), dir / "in.wav", "44100", "2", "16", "pcm", "3000", "noise", "3"});
  // Every code once, then the noise's.
  Bytes codes(512);
  for (int i = 0; i < 512; ++i) codes[i] = static_cast<std::uint8_t>(i / 2);
  for (const auto& [tag, type] : {std::pair<std::uint16_t, const char*>{6, "al"}, {7, "ul"}}) {
    SCOPED_TRACE(type);
    RunOk({"sox", dir / "in.wav", "-t", type, dir / "noise.raw"});
    Bytes encoded = codes;
    const Bytes noise = platform::ReadWholeFile(dir / "noise.raw");
    encoded.insert(encoded.end(), noise.begin(), noise.end());
    platform::WriteWholeFile(dir / "enc.raw", encoded.data(), encoded.size());
    RunOk({"sox", "-t", type, "-r", "44100", "-c", "2", dir / "enc.raw", "-t", "raw", "-e", "signed", "-b", "16",
           dir / "ref.raw"});
    const auto expected = Raw16(dir / "ref.raw");
    ASSERT_EQ(expected.size(), encoded.size());
    const Bytes plain = Riff({Fmt(tag, 2, 44100, 8), Data(encoded)});
    const Bytes extensible = Riff({ExtensibleFmt(tag, 2, 44100, 8), Data(encoded)});
    if (test::HaveProgram("ffmpeg")) {
      platform::WriteWholeFile(dir / "ext.wav", extensible.data(), extensible.size());
      RunOk({"ffmpeg", "-v", "error", "-y", "-i", dir / "ext.wav", "-f", "s16le", dir / "ffmpeg.raw"});
      EXPECT_EQ(Raw16(dir / "ffmpeg.raw"), expected);
    }
    for (const Bytes* file : {&plain, &extensible}) {
      SCOPED_TRACE(file == &plain ? "plain tag" : "extensible");
      const auto song = Decode(*file);
      ASSERT_TRUE(song);
      for (std::size_t i = 0; i < expected.size() / 2; ++i) {
        ASSERT_EQ((*song)[i].Left, expected[2 * i]) << i;
        ASSERT_EQ((*song)[i].Right, expected[2 * i + 1]) << i;
      }
    }
    // Mono: both sides the same.
    const auto mono = Decode(Riff({Fmt(tag, 1, 44100, 8), Data(codes)}));
    ASSERT_TRUE(mono);
    for (std::size_t i = 0; i < codes.size(); ++i) {
      ASSERT_EQ((*mono)[i].Left, expected[i]) << i;
      ASSERT_EQ((*mono)[i].Right, expected[i]) << i;
    }
  }
}

// A refusal says why, in words a user can act on.
TEST(ProjectMusic, RefusalsSayWhy) {
  const Bytes pcm16 = Int16Frames({1, 2, 3, 4});
  Bytes rf64 = Riff({Fmt(1, 2, 44100, 16), Data(pcm16)});
  std::memcpy(rf64.data(), "RF64", 4);
  // The first page of an Ogg Opus file (RFC 7845): one segment holding the
  // identification header.
  Bytes opus{'O', 'g', 'g', 'S', 0, 2};
  opus.resize(26, 0);
  opus.push_back(1);
  opus.push_back(19);
  for (char c : std::string("OpusHead")) opus.push_back(static_cast<std::uint8_t>(c));
  opus.resize(opus.size() + 11, 1);
  const struct {
    const char* name;
    Bytes file;
    const char* why;
  } cases[] = {
      {"RF64", rf64, "RF64"},
      {"three channels", Riff({Fmt(1, 3, 44100, 16), Data(pcm16)}), "3 channels: WAVE songs with more than 2"},
      {"format tag 2", Riff({Fmt(2, 1, 44100, 16), Data(pcm16)}), "format tag 0x0002 (Microsoft ADPCM)"},
      {"unknown tag", Riff({Fmt(0x1234, 1, 44100, 16), Data(pcm16)}), "format tag 0x1234 is not read"},
      {"MP3 in an extensible file", Riff({ExtensibleFmt(0x55, 2, 44100, 16), Data(pcm16)}),
       "extensible sub-format 0x0055 (MPEG Layer III)"},
      {"IMA ADPCM as a sub-format", Riff({ExtensibleFmt(17, 1, 44100, 4), Data(pcm16)}),
       "extensible sub-format 0x0011 (IMA ADPCM)"},
      {"a sub-format outside the standard family",
       Riff({ExtensibleFmt(1, 2, 44100, 16, {0, 0, 0x21, 0x07, 0xD3, 0x11, 0x86, 0x44, 0xC8, 0xC1, 0xCA, 0, 0, 0}),
             Data(pcm16)}),
       "{00000001-0721-11D3-8644-C8C1CA000000}"},
      {"extensible without its sub-format", Riff({Fmt(0xFFFE, 2, 44100, 16), Data(pcm16)}), "sub-format"},
      {"12 bits", Riff({Fmt(1, 1, 44100, 12), Data(pcm16)}), "12 bits per sample"},
      {"64-bit float", Riff({Fmt(3, 1, 44100, 64), Data(pcm16)}), "IEEE float is read with 32 bits"},
      {"A-law in 16 bits", Riff({Fmt(6, 1, 44100, 16), Data(pcm16)}), "A-law) with 16 bits"},
      {"rate 999", Riff({Fmt(1, 1, 999, 16), Data(pcm16)}), "sample rate 999 Hz"},
      {"no data chunk", Riff({Fmt(1, 1, 44100, 16)}), "no \"data\" chunk"},
      {"form AVI", Riff({Fmt(1, 1, 44100, 16), Data(pcm16)}, "AVI "), "form \"AVI \", not WAVE"},
      {"Ogg Opus", opus, "Opus: only Ogg Vorbis"},
      {"FLAC", {'f', 'L', 'a', 'C', 0, 0, 0, 34}, "FLAC"},
      {"MP3", {'I', 'D', '3', 4, 0, 0, 0, 0}, "MP3"},
      {"empty", {}, "empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TProjectWaveSampleValues song;
    std::unique_ptr<TMemoryStream> ogg;
    std::string why;
    EXPECT_FALSE(LoadMusicFromStream(c.file, song, ogg, &why));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

TEST(ProjectMusic, ChunkWalk) {
  const Bytes frames8{0x00, 0x80, 0xFF};  // odd size: a pad byte follows
  Bytes smpl(36 + 48, 0);
  smpl[28] = 2;  // two loops, both present
  const Bytes info{'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 3, 0, 0, 0, 'a', 'b', 'c', 0};
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"odd-sized chunk before the format", Riff({{"junk", {1, 2, 3}, std::nullopt}, Fmt(1, 1, 44100, 8), Data(frames8)})},
      {"odd-sized data before a sampler chunk", Riff({Fmt(1, 1, 44100, 8), Data(frames8), {"smpl", smpl, std::nullopt}})},
      {"list with INFO sub-chunks", Riff({Fmt(1, 1, 44100, 8), {"list", info, std::nullopt}, Data(frames8)})},
      {"extra chunk", Riff({Fmt(1, 1, 44100, 8), {"xtra", Bytes(16), std::nullopt}, Data(frames8)})},
      {"format chunk named with a zero byte", Riff({Fmt(1, 1, 44100, 8, 0, std::string("fmt\0", 4)), Data(frames8)})},
      // A format tag other than integer or float gives way to a "pcm " header.
      {"alternative format header", Riff({Fmt(2, 2, 8000, 16), Fmt(1, 1, 44100, 8, 0, "pcm "), Data(frames8)})},
      {"second format chunk ignored", Riff({Fmt(1, 1, 44100, 8), Fmt(1, 2, 22050, 16), Data(frames8)})},
      {"second data chunk ignored", Riff({Fmt(1, 1, 44100, 8), Data(frames8), Data({0x10, 0x10, 0x10})})},
      {"fact chunk", Riff({Fmt(1, 1, 44100, 8), {"fact", {3, 0, 0, 0}, std::nullopt}, Data(frames8)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto song = Decode(c.file);
    ASSERT_TRUE(song);
    EXPECT_EQ((*song)[0].Left, -32768);
    EXPECT_EQ((*song)[1].Left, 0);
    EXPECT_EQ((*song)[2].Left, 32512);
    EXPECT_EQ((*song)[3].Left, 0);
  }
}

// Writers that follow RIFF pad odd-sized chunks; others write the next chunk
// right after the odd one. Both layouts of the same file decode to what sox
// gives for the padded one.
TEST(ProjectMusic, OddChunksWithAndWithoutPadByte) {
  if (!test::HaveProgram("sox")) GTEST_SKIP() << "sox missing";
  std::mt19937 random(11);
  std::vector<std::int16_t> samples(2 * 1500);
  for (auto& s : samples) s = static_cast<std::int16_t>(random());
  // An odd INFO list: one sub-chunk of 5 bytes whose pad the list's own pad
  // byte stands for.
  const Bytes list{'I', 'N', 'F', 'O', 'I', 'C', 'M', 'T', 5, 0, 0, 0, 'o', 'd', 'd', '!', 0};
  const std::vector<Chunk> chunks{{"JUNK", {1, 2, 3}, std::nullopt},
                                  Fmt(1, 2, 44100, 16),
                                  {"LIST", list, std::nullopt},
                                  {"JUNK", Bytes(7, 0x20), std::nullopt},
                                  Data(Int16Frames(samples))};
  const Bytes padded = Riff(chunks), unpadded = Riff(chunks, "WAVE", false);
  ASSERT_EQ(padded.size(), unpadded.size() + 3);

  test::TempDir dir;
  platform::WriteWholeFile(dir / "padded.wav", padded.data(), padded.size());
  RunOk({"sox", "-D", dir / "padded.wav", "-t", "raw", "-e", "signed", "-b", "16", dir / "ref.raw"});
  const auto expected = Raw16(dir / "ref.raw");
  ASSERT_EQ(expected, samples);
  for (const Bytes* file : {&padded, &unpadded}) {
    SCOPED_TRACE(file == &padded ? "padded" : "unpadded");
    const auto song = Decode(*file);
    ASSERT_TRUE(song);
    ASSERT_EQ(song->size(), 2940u + 32768u);
    for (std::size_t i = 0; i < expected.size() / 2; ++i) {
      ASSERT_EQ((*song)[i].Left, expected[2 * i]) << i;
      ASSERT_EQ((*song)[i].Right, expected[2 * i + 1]) << i;
    }
    EXPECT_EQ((*song)[expected.size() / 2].Left, 0);
  }
}

TEST(ProjectMusic, DeclaredDataBeyondTheFileCountsWhatIsThere) {
  // Streaming writers leave the size at 0xFFFFFFFF.
  const Bytes file = Riff({Fmt(1, 2, 44100, 16), {"data", Int16Frames({100, -100, 200, -200, 300}), 0xFFFFFFFFu}});
  const auto song = Decode(file);
  ASSERT_TRUE(song);
  EXPECT_EQ(song->size(), 2940u + 32768u);
  EXPECT_EQ((*song)[1].Right, -200);
  EXPECT_EQ((*song)[2].Left, 0);  // the half frame at the end is not music
}

// sox writes Microsoft IMA ADPCM (format tag 17) in blocks of 256 bytes, 505
// samples each; every block restarts the predictor from its header.
TEST(ProjectMusic, ImaAdpcmMatchesSox) {
  if (!test::HaveProgram("sox")) GTEST_SKIP() << "sox missing";
  test::TempDir dir;
  RunOk({test::kPython, Script("MakeWave.py"), dir / "in.wav", "22050", "1", "16", "pcm", "20000",
       "sine:440:0.7"});
  RunOk({"sox", dir / "in.wav", "-e", "ima-adpcm", dir / "ima.wav"});
  RunOk({"sox", dir / "ima.wav", "-t", "raw", "-e", "signed", "-b", "16", dir / "ref.raw"});
  const auto expected = Raw16(dir / "ref.raw");
  // Decode without resampling to see the decoder's own output.
  TMusicWork work;
  ASSERT_TRUE(ReadRiffWave(platform::ReadWholeFile(dir / "ima.wav"), work));
  EXPECT_EQ(work.Rate, 22050u);
  ASSERT_GE(expected.size(), 20000u);
  ASSERT_GE(work.Frames.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(work.Frames[i].Left, expected[i]) << i;
    ASSERT_EQ(work.Frames[i].Right, expected[i]) << i;
  }
  // The song is the resampled music.
  EXPECT_TRUE(Decode(platform::ReadWholeFile(dir / "ima.wav")));
}

TEST(ProjectMusic, ImaAdpcmBlocks) {
  // One block: a "data" chunk of 1024 bytes gives 2041 samples.
  Bytes block(1024, 0x77);
  block[0] = 0x10;  // first sample 0x0010
  block[1] = 0x00;
  block[2] = 200;  // step index beyond the table: held at 88
  block[3] = 0;
  TMusicWork work;
  ASSERT_TRUE(ReadRiffWave(Riff({Fmt(17, 1, 8000, 4, 1024), Data(block)}), work));
  // At 8000 Hz the minimum length is 533 frames, so the length shows the count.
  ASSERT_EQ(work.Frames.size(), 2041u + 32768u);
  EXPECT_EQ(work.Frames[0].Left, 16);
  // Code 7 at the largest step adds 32767·(1/8 + 1 + 1/2 + 1/4): saturated.
  EXPECT_EQ(work.Frames[1].Left, 32767);
  EXPECT_EQ(work.Frames[2040].Left, 32767);

  // Two blocks of 8 bytes and a tail of 5: 9 + 9 + 3 samples, each block
  // starting again from its own header.
  const Bytes blocks{0x00, 0x01, 0, 0, 0, 0, 0, 0,   // 256, then eight zero codes
                     0x00, 0xF0, 0, 0, 0, 0, 0, 0,   // -4096
                     0x05, 0x00, 0, 0, 0x88};       // 5, then codes 8 and 8
  ASSERT_TRUE(ReadRiffWave(Riff({Fmt(17, 1, 44100, 4, 8), Data(blocks)}), work));
  EXPECT_EQ(work.Frames[0].Left, 256);
  EXPECT_EQ(work.Frames[1].Left, 256);  // code 0 at step 7 adds 7 >> 3 = 0
  EXPECT_EQ(work.Frames[9].Left, -4096);
  EXPECT_EQ(work.Frames[18].Left, 5);
  EXPECT_EQ(work.Frames[19].Left, 5);  // code 8 subtracts 7 >> 3 = 0
  EXPECT_EQ(work.Frames[21].Left, 0);  // beyond the 21 samples: silence
  // Block alignment 0 reads the chunk as one block.
  ASSERT_TRUE(ReadRiffWave(Riff({Fmt(17, 1, 44100, 4, 0), Data(blocks)}), work));
  EXPECT_EQ(work.Frames[9].Left, 256);
}

// ---------------------------------------------------------------------------
// Resampling

TEST(ProjectMusic, ResamplerTable) {
  const auto unity = BuildResamplerTable(44100);
  ASSERT_EQ(unity.size(), 4096u * 8u);
  // Phase 2048 lands every tap on a whole number of frames: a pure delay.
  for (int j = 0; j < 8; ++j) EXPECT_EQ(unity[2048 * 8 + j], j == 4 ? 32768 : 0) << j;
  EXPECT_EQ(BuildResamplerTable(22050), unity);  // upsampling keeps the full band
  // Every phase of every table sums to unity exactly: the level of the
  // source at any rate (eight taps of a low cutoff sum to far less).
  for (const std::uint32_t rate : {8000u, 44100u, 48000u, 88200u, 96000u, 192000u, 384000u, 768000u}) {
    SCOPED_TRACE(rate);
    const auto table = BuildResamplerTable(rate);
    for (int p = 0; p < 4096; ++p) {
      std::int32_t sum = 0;
      for (int j = 0; j < 8; ++j) sum += table[p * 8 + j];
      ASSERT_EQ(sum, 32768) << p;
    }
  }
  // Phase 2048 at 88200 Hz: the cutoff halved, the windowed sinc
  // 0.5·sinc(d/2) at d = -4..3, scaled by its sum.
  double w[8], sum = 0;
  for (int j = 0; j < 8; ++j) {
    const double x = j, d = x - 4;
    w[j] = d == 0 ? 0.5
                  : std::sin(0.5 * std::numbers::pi * d) / (std::numbers::pi * d) *
                        (0.42 - 0.5 * std::cos(std::numbers::pi * x / 4) + 0.08 * std::cos(std::numbers::pi * x / 2));
    sum += w[j];
  }
  const auto half = BuildResamplerTable(88200);
  for (int j = 0; j < 8; ++j) {
    if (j == 4) continue;  // the largest tap takes the rounding's remainder
    EXPECT_EQ(half[2048 * 8 + j], static_cast<std::int32_t>(std::nearbyint(w[j] / sum * 32768))) << j;
  }
  EXPECT_NEAR(half[2048 * 8 + 4], w[4] / sum * 32768, 4.0);
}

// The resampled song equals, sample for sample, what the resampler's
// definition gives (tests/data/music/ResampleReference.py, written from the
// definition with numpy).
TEST(ProjectMusic, ResamplingMatchesTheReference) {
  test::TempDir dir;
  const struct {
    const char* rate;
    const char* channels;
    const char* frames;
  } cases[] = {{"22050", "2", "3000"}, {"48000", "2", "5000"}, {"32000", "1", "700"}, {"8000", "1", "100"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    RunOk({test::kPython, Script("MakeWave.py"), dir / "in.wav", c.rate, c.channels, "16", "pcm", c.frames,
         "noise", "11"});
    RunOk({test::kPython, Script("ResampleReference.py"), dir / "in.wav", dir / "ref.raw"});
    const auto expected = Raw16(dir / "ref.raw");
    const auto song = Decode(platform::ReadWholeFile(dir / "in.wav"));
    ASSERT_TRUE(song);
    ASSERT_EQ(song->size() * 2, expected.size());
    for (std::size_t i = 0; i < song->size(); ++i) {
      ASSERT_EQ((*song)[i].Left, expected[2 * i]) << i;
      ASSERT_EQ((*song)[i].Right, expected[2 * i + 1]) << i;
    }
  }
}

// Writes the song as raw s16le stereo.
void WriteSong(const fs::path& file, const TProjectWaveSampleValues& song) {
  platform::WriteWholeFile(file, song.data(), song.size() * sizeof(TProjectWaveSampleValue));
}

// Prints "frequency amplitude" of the strongest component of a raw s16le
// stereo file's left channel over the given frame range.
constexpr const char* kTonePeak = R"(
import sys, numpy as np
x = np.fromfile(sys.argv[1], dtype='<i2').reshape(-1, 2)[int(sys.argv[2]):int(sys.argv[3]), 0].astype(float)
w = np.hanning(len(x))
s = np.abs(np.fft.rfft(x * w))
k = int(np.argmax(s))
print(k * 44100.0 / len(x), 2 * s[k] / w.sum(), np.abs(x).max())
)";

// At every rate the song keeps the source's level, and at least 32768 silent
// frames follow the music (above 88200 Hz the work's 65536 frames of
// silence shrink below that).
TEST(ProjectMusic, ResampledToneKeepsPitchAndLevel) {
  test::TempDir dir;
  for (const char* rate : {"22050", "48000", "11025", "96000", "192000", "384000", "768000"}) {
    SCOPED_TRACE(rate);
    RunOk({test::kPython, Script("MakeWave.py"), dir / "in.wav", rate, "2", "16", "pcm", rate, "sine:1000:0.5"});
    const auto song = Decode(platform::ReadWholeFile(dir / "in.wav"));
    ASSERT_TRUE(song);
    // One second of music, then silence.
    EXPECT_NEAR(static_cast<double>(song->size()), 44100.0 + std::max(32768.0, 65536.0 * 44100 / std::stoi(rate)),
                1.0);
    std::size_t silent = 0;
    while (silent < song->size() && (*song)[song->size() - 1 - silent].Left == 0 &&
           (*song)[song->size() - 1 - silent].Right == 0)
      ++silent;
    EXPECT_GE(silent + 1, 32768u);  // the filter's last tap may reach one frame past the music
    WriteSong(dir / "song.raw", *song);
    // 44100 frames from the middle of the tone: 1 Hz bins.
    const auto r = test::RunProgram({test::kPython, "-c", kTonePeak, dir / "song.raw", "0", "44100"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    double freq = 0, amplitude = 0, peak = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%lf %lf %lf", &freq, &amplitude, &peak), 3);
    EXPECT_NEAR(freq, 1000.0, 1.0);
    // Unity gain: the level of the source, 0.5 of full scale.
    EXPECT_NEAR(amplitude, 0.5 * 32767, 0.02 * 32767);
    EXPECT_LT(peak, 0.52 * 32767);
  }
}

TEST(ProjectMusic, ResamplerSaturatesFullScale) {
  // A full-scale square wave makes the filter overshoot: the output holds at
  // the limits instead of wrapping to the other sign.
  std::vector<std::int16_t> v;
  for (int i = 0; i < 4000; ++i) {
    const std::int16_t s = (i / 11) % 2 ? 32767 : -32768;
    v.push_back(s);
    v.push_back(s);
  }
  const auto song = Decode(Riff({Fmt(1, 2, 22050, 16), Data(Int16Frames(v))}));
  ASSERT_TRUE(song);
  int atLimit = 0;
  for (std::size_t i = 100; i < 7900; ++i) {
    const auto& f = (*song)[i];
    const std::int16_t expectedSign = v[2 * (i / 2)];
    // Within a half period the sign follows the source.
    if ((i / 2) % 11 > 1 && (i / 2) % 11 < 10) {
      ASSERT_EQ(f.Left > 0, expectedSign > 0) << i;
    }
    if (f.Left == 32767 || f.Left == -32768) ++atLimit;
  }
  EXPECT_GT(atLimit, 0);
}

// ---------------------------------------------------------------------------
// Ogg Vorbis

// Tremor decodes with integer arithmetic, oggdec (libvorbis) with floats; on
// these tones they differ by at most 2 steps of 16 bits.
constexpr int kTremorTolerance = 2;

void MakeOgg(const test::TempDir& dir, const std::string& rate, int channels, const std::string& signal) {
  RunOk({test::kPython, Script("MakeWave.py"), dir / "tone.wav", rate, std::to_string(channels), "16", "pcm",
       rate, signal});
  RunOk({"oggenc", "-Q", "-q", "5", dir / "tone.wav", "-o", dir / "tone.ogg"});
  RunOk({"oggdec", "-Q", "-R", "-o", dir / "ref.raw", dir / "tone.ogg"});
}

TEST(ProjectMusic, OggMatchesOggdec) {
  if (!test::HaveProgram("oggenc") || !test::HaveProgram("oggdec")) GTEST_SKIP() << "vorbis-tools missing";
  test::TempDir dir;
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    MakeOgg(dir, "44100", channels, "noise");
    const auto expected = Raw16(dir / "ref.raw");
    const std::size_t frames = expected.size() / channels;
    ASSERT_EQ(frames, 44100u);
    const Bytes file = platform::ReadWholeFile(dir / "tone.ogg");
    TProjectWaveSampleValues song;
    std::unique_ptr<TMemoryStream> ogg;
    ASSERT_TRUE(LoadMusicFromStream(file, song, ogg));
    ASSERT_EQ(song.size(), frames + 32768);
    int worst = 0;
    for (std::size_t i = 0; i < frames; ++i) {
      worst = std::max({worst, std::abs(song[i].Left - expected[i * channels]),
                        std::abs(song[i].Right - expected[i * channels + channels - 1])});
    }
    EXPECT_LE(worst, kTremorTolerance);
    for (std::size_t i = frames; i < song.size(); ++i) ASSERT_EQ(song[i].Left | song[i].Right, 0);
    // The undecoded file is kept for the code export.
    ASSERT_TRUE(ogg);
    EXPECT_EQ(*ogg, file);
  }
}

// More than two channels are mixed down in the Vorbis channel order, which
// `oggdec -R` also writes: in 7 and 8 channels the centre is the second and
// front-right the third.
TEST(ProjectMusic, OggChannelMix) {
  if (!test::HaveProgram("oggenc") || !test::HaveProgram("oggdec")) GTEST_SKIP() << "vorbis-tools missing";
  test::TempDir dir;
  for (int channels : {3, 4, 5, 6, 7, 8}) {
    SCOPED_TRACE(channels);
    MakeOgg(dir, "44100", channels, "noise");
    const auto s = Raw16(dir / "ref.raw");
    const auto song = Decode(platform::ReadWholeFile(dir / "tone.ogg"));
    ASSERT_TRUE(song);
    int worst = 0;
    for (std::size_t i = 0; i < 44100; ++i) {
      const std::int16_t* f = &s[i * channels];
      int l, r;
      switch (channels) {
        case 3: l = (f[0] + f[1]) >> 1; r = (f[1] + f[2]) >> 1; break;
        case 4: l = (f[0] + f[2]) >> 1; r = (f[1] + f[3]) >> 1; break;
        case 5: l = (f[0] + f[1] + f[3]) / 3; r = (f[1] + f[2] + f[4]) / 3; break;
        case 6: l = (f[0] + f[1] + f[3] + f[5]) >> 2; r = (f[1] + f[2] + f[4] + f[5]) >> 2; break;
        // FL, C, FR, SL, SR, RC, LFE
        case 7: l = (f[0] + f[1] + f[3] + f[5] + f[6]) / 5; r = (f[2] + f[1] + f[4] + f[5] + f[6]) / 5; break;
        // FL, C, FR, SL, SR, RL, RR, LFE
        default: l = (f[0] + f[1] + f[3] + f[5] + f[7]) / 5; r = (f[2] + f[1] + f[4] + f[6] + f[7]) / 5; break;
      }
      worst = std::max({worst, std::abs((*song)[i].Left - l), std::abs((*song)[i].Right - r)});
    }
    EXPECT_LE(worst, kTremorTolerance);
  }
}

// A chained stream (`cat a.ogg b.ogg`) whose links differ in rate and
// channels plays every link at its own speed: 2 s of 440 Hz in stereo at
// 44100 Hz and 1 s of 660 Hz in mono at 22050 Hz, in both orders; and a
// first link that differs from the others only in its channels is kept.
TEST(ProjectMusic, OggChainedLinksKeepTheirRates) {
  if (!test::HaveProgram("oggenc")) GTEST_SKIP() << "vorbis-tools missing";
  test::TempDir dir;
  RunOk({test::kPython, Script("MakeWave.py"), dir / "a.wav", "44100", "2", "16", "pcm", "88200", "sine:440:0.5"});
  RunOk({test::kPython, Script("MakeWave.py"), dir / "b.wav", "22050", "1", "16", "pcm", "22050", "sine:660:0.5"});
  RunOk({"oggenc", "-Q", "-q", "5", dir / "a.wav", "-o", dir / "a.ogg"});
  RunOk({"oggenc", "-Q", "-q", "5", dir / "b.wav", "-o", dir / "b.ogg"});
  RunOk({test::kPython, Script("MakeWave.py"), dir / "c.wav", "44100", "1", "16", "pcm", "22050", "sine:660:0.5"});
  RunOk({"oggenc", "-Q", "-q", "5", dir / "c.wav", "-o", dir / "c.ogg"});
  const Bytes a = platform::ReadWholeFile(dir / "a.ogg"), b = platform::ReadWholeFile(dir / "b.ogg"),
              c = platform::ReadWholeFile(dir / "c.ogg");
  struct Part {
    std::size_t start, frames;
    double frequency;
  };
  const struct {
    const char* name;
    const Bytes* first;
    const Bytes* second;
    std::size_t frames;
    std::vector<Part> parts;
  } cases[] = {{"44100 Hz, then 22050 Hz", &a, &b, 132300, {{4410, 44100, 440}, {88200 + 2205, 39690, 660}}},
               {"22050 Hz, then 44100 Hz", &b, &a, 132300, {{2205, 39690, 660}, {44100 + 4410, 44100, 440}}},
               {"mono, then stereo", &c, &a, 110250, {{2205, 19845, 660}, {22050 + 4410, 44100, 440}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes chain = *c.first;
    chain.insert(chain.end(), c.second->begin(), c.second->end());
    const auto song = Decode(chain);
    ASSERT_TRUE(song);
    EXPECT_NEAR(static_cast<double>(song->size()), c.frames + 32768.0, 2.0);
    WriteSong(dir / "song.raw", *song);
    for (const Part& part : c.parts) {
      SCOPED_TRACE(part.frequency);
      const auto r = test::RunProgram({test::kPython, "-c", kTonePeak, dir / "song.raw", std::to_string(part.start),
                                       std::to_string(part.start + part.frames)});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      double freq = 0, amplitude = 0, peak = 0;
      ASSERT_EQ(std::sscanf(r.out.c_str(), "%lf %lf %lf", &freq, &amplitude, &peak), 3);
      EXPECT_NEAR(freq, part.frequency, 2.0);
      EXPECT_NEAR(amplitude, 0.5 * 32767, 0.03 * 32767);
    }
  }
}

TEST(ProjectMusic, OggAtAnotherRate) {
  if (!test::HaveProgram("oggenc")) GTEST_SKIP() << "vorbis-tools missing";
  test::TempDir dir;
  MakeOgg(dir, "22050", 2, "sine:1000:0.5");
  const auto song = Decode(platform::ReadWholeFile(dir / "tone.ogg"));
  ASSERT_TRUE(song);
  EXPECT_EQ(song->size(), ((22050u + 65536u) * 44100u + 11025u) / 22050u);
  WriteSong(dir / "song.raw", *song);
  const auto r = test::RunProgram({test::kPython, "-c", kTonePeak, dir / "song.raw", "0", "44100"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  double freq = 0, amplitude = 0, peak = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str(), "%lf %lf %lf", &freq, &amplitude, &peak), 3);
  EXPECT_NEAR(freq, 1000.0, 1.0);
  EXPECT_NEAR(amplitude, 0.5 * 32767, 0.03 * 32767);
}

// ---------------------------------------------------------------------------
// The project's copies

TEST(ProjectMusic, ProjectStateChangesOnlyOnSuccess) {
  MusicDataStream = std::make_unique<TMemoryStream>(TMemoryStream{9, 9});
  TProjectWaveSampleValues song;
  auto ogg = std::make_unique<TMemoryStream>(TMemoryStream{1});
  const Bytes good = Riff({Fmt(1, 1, 44100, 16), Data(Int16Frames({5}))});
  ASSERT_TRUE(LoadMusicFromStream(good, song, ogg));
  EXPECT_EQ(song[0].Left, 5);
  EXPECT_FALSE(ogg);  // a WAVE song has no Ogg bytes
  EXPECT_EQ(*MusicDataStream, good);

  Bytes bad = good;
  bad[20] = 2;  // format tag 2
  EXPECT_FALSE(LoadMusicFromStream(bad, song, ogg));
  EXPECT_EQ(song[0].Left, 5);
  EXPECT_EQ(*MusicDataStream, good);  // still the file the song came from
  MusicDataStream.reset();
}

// ---------------------------------------------------------------------------
// Damaged files

void Mangle(const Bytes& file, int flips, unsigned seed) {
  // Every truncation (every 7th for long files) and random byte changes.
  const std::size_t stride = file.size() > 4000 ? 7 : 1;
  for (std::size_t n = 0; n < file.size(); n += stride) {
    TProjectWaveSampleValues song;
    std::unique_ptr<TMemoryStream> ogg;
    (void)LoadMusicFromStream(std::span(file.data(), n), song, ogg);
  }
  std::mt19937 rng(seed);
  for (int i = 0; i < flips; ++i) {
    Bytes b = file;
    const int changes = 1 + static_cast<int>(rng() % 4);
    for (int c = 0; c < changes; ++c) {
      const std::size_t at = rng() % b.size();
      b[at] = rng() % 3 == 0 ? 0xFF : static_cast<std::uint8_t>(rng());
    }
    TProjectWaveSampleValues song;
    std::unique_ptr<TMemoryStream> ogg;
    (void)LoadMusicFromStream(b, song, ogg);
  }
}

TEST(ProjectMusic, DamagedFilesFailCleanly) {
  std::vector<std::int16_t> v(400);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::int16_t>(i * 97);
  Bytes smpl(36 + 48, 0);
  smpl[28] = 2;
  const Bytes info{'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 3, 0, 0, 0, 'a', 'b', 'c', 0};
  Mangle(Riff({Fmt(1, 2, 44100, 16), {"list", info, std::nullopt}, Data(Int16Frames(v)),
               {"smpl", smpl, std::nullopt}, {"xtra", Bytes(16), std::nullopt}}),
         3000, 1);
  Bytes ima(600);
  for (std::size_t i = 0; i < ima.size(); ++i) ima[i] = static_cast<std::uint8_t>(i * 31);
  Mangle(Riff({Fmt(17, 1, 44100, 4, 256), Data(ima)}), 2000, 2);
  if (test::HaveProgram("oggenc")) {
    test::TempDir dir;
    RunOk({test::kPython, Script("MakeWave.py"), dir / "tone.wav", "44100", "2", "16", "pcm", "3000", "noise"});
    RunOk({"oggenc", "-Q", "-q", "0", dir / "tone.wav", "-o", dir / "tone.ogg"});
    Mangle(platform::ReadWholeFile(dir / "tone.ogg"), 400, 3);
  }
}

// ---------------------------------------------------------------------------
// Tool

TEST(ProjectMusic, ToolDecodeMusic) {
  test::TempDir dir;
  std::vector<std::int16_t> v{1, -1, 300, -300, 32767, -32768};
  const Bytes file = Riff({Fmt(1, 2, 44100, 16), Data(Int16Frames(v))});
  platform::WriteWholeFile(dir / "in.wav", file.data(), file.size());
  const auto tool = (test::BinDir() / "glimmerdock-tool").string();
  auto r = test::RunProgram({tool, "decode-music", dir / "in.wav"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto song = Decode(file);
  ASSERT_EQ(r.out.size(), song->size() * 4);
  EXPECT_EQ(std::memcmp(r.out.data(), song->data(), r.out.size()), 0);

  r = test::RunProgram({tool, "decode-music", dir / "in.wav", dir / "out.raw"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(platform::ReadWholeFile(dir / "out.raw").size(), song->size() * 4);

  test::WriteText(dir / "bad.wav", "RIFF....AVI ");
  r = test::RunProgram({tool, "decode-music", dir / "bad.wav"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.out.empty());
  EXPECT_NE(r.err.find("bad.wav does not decode: a RIFF file of form \"AVI \", not WAVE"), std::string::npos)
      << r.err;
}

}  // namespace
