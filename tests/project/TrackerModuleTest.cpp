/*
 * Checks the tracker module loader from both ends: the cells, orders and instruments it leaves in
 * the state, and the flat pattern data block expanded from them. Most tests describe a module as
 * JSON, have a Python script turn it into bytes, then pass those bytes to Load for the parsed
 * state or to Patterns for the expanded block. Damaged input is covered twice, by named cases that
 * must be refused with a zeroed block and by bulk mangling that only has to survive. The tests
 * share no state beyond a temporary folder of their own, in which successive builds reuse the same
 * file names.
 */
#include "project/TrackerModule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/Files.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace gd;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The data folder from the test runner, else the one beside this file.
fs::path Script(const std::string& name) {
  const fs::path data = test::DataDir();
  const fs::path dir =
      fs::exists(data / "trackermodule") ? data : fs::path(__FILE__).parent_path().parent_path() / "data";
  return dir / "trackermodule" / name;
}

// Builds a module with tests/data/trackermodule/MakeModule.py from a JSON
// description (see the script for its keys).
Bytes Build(const test::TempDir& dir, const std::string& json) {
  // Both file names are fixed, so a second Build in the same folder replaces the first module. The
  // bytes returned are independent of the file, but m.kxm stays on disk until then, and the tool
  // test reads it from there.
  test::WriteText(dir / "description.json", json);
  const auto r = test::RunProgram({test::kPython, Script("MakeModule.py"), dir / "description.json", dir / "m.kxm"});
  // Throws because gtest's fatal assertions need a function returning void. The exception fails
  // the calling test and shows the script's error text.
  if (r.exitCode != 0) throw std::runtime_error("MakeModule.py failed:\n" + r.err);
  return platform::ReadWholeFile(dir / "m.kxm");
}

// The state is kept even when loading fails. Being held by unique_ptr, it makes this type movable
// but not copyable.
struct Loaded {
  bool ok = false;
  std::unique_ptr<TTrackerModuleState> state = std::make_unique<TTrackerModuleState>();
};

Loaded Load(const Bytes& module) {
  Loaded l;
  // The state must be initialised before each load; Mangle does the same when it reuses one state
  // for many modules.
  InitTrackerModuleState(*l.state, 44100);
  l.ok = LoadTrackerModule(*l.state, module);
  return l;
}

// The music pattern data of a module, or nothing when it does not load (the
// block is then all zero).
struct PatternData {
  bool ok = false;
  // The 0xAA fill makes the all-zero check meaningful: a loader that returned early without
  // touching the block would leave 0xAA behind and fail it.
  Bytes bytes = Bytes(kMusicPatternDataSize, 0xAA);

  // A slot has 64 rows of 32 channels, and a cell is two little-endian 32-bit words. Slot 1, row
  // 0, channel 2, word 1 therefore starts at ((64 + 0) * 32 + 2) * 8 + 4 = 16404. The top byte is
  // widened to unsigned before its shift, as shifting a promoted int by 24 could reach the sign
  // bit.
  std::uint32_t Word(int slot, int row, int channel, int word) const {
    const std::uint8_t* p = &bytes[((slot * 64 + row) * 32 + channel) * 8 + word * 4];
    return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24;
  }
  // Word 0 packs the values, lowest byte first: note, instrument, volume, effect.
  std::uint32_t W0(int s, int r, int c) const { return Word(s, r, c, 0); }
  // Word 1 has the parameter in its low byte and flags on top. Bits 24 to 27 say that note,
  // instrument, volume or effect was given on this very row; bits 28 to 31 say, in the same order,
  // that such a value is in force, perhaps from an earlier row.
  std::uint32_t W1(int s, int r, int c) const { return Word(s, r, c, 1); }
  // Looks at the whole block, so a partly written pattern is noticed as well as a complete one.
  bool AllZero() const {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
  }
};

PatternData Patterns(const Bytes& module) {
  PatternData d;
  d.ok = LoadMusicPatternDataFromModule(module, TMusicPatternDataView(d.bytes.data(), d.bytes.size()));
  return d;
}

constexpr std::uint32_t kEmptyWord0 = 0x00FF00FF;  // note 255, instrument 0, volume 255, effect 0
// The literal is unsigned so that Bit(31) is an ordinary value and not a shift into the sign bit.
constexpr std::uint32_t Bit(int n) { return 1u << n; }

// ---------------------------------------------------------------------------

TEST(ProjectTrackerModule, PatternDataFromPackedPatterns) {
  test::TempDir dir;
  // Cells are [row, channel, note, instrument, volume, effect, parameter].
  const Bytes module = Build(dir, R"({
    "orders": [0, 255, 1],
    "patterns": [
      [[0, 0, 65, 1, null, null, 0],
       [10, 1, 48, 2, null, null, 0],
       [0, 2, 32, 1, null, null, 0], [5, 2, 254, 0, null, null, 0],
       [3, 3, null, 0, null, 4, 32],
       [2, 4, null, 0, 65, null, 0], [4, 4, null, 0, 40, null, 0],
       [63, 31, 18, 7, 64, 1, 6]],
      [[0, 0, 80, 3, null, null, 0]]
    ]})");
  const Loaded l = Load(module);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.state->Cell(0, 0, 0).Note, 49);  // octave 4, semitone 1
  EXPECT_EQ(l.state->Cell(0, 2, 4).Volume, 255);  // volume 65 is ignored
  // The note byte 18 is 0x12, octave 1 and semitone 2, so 1 * 12 + 2 = 14. Row 63 of channel 31 is
  // also the last cell of a pattern, which catches a reader that stops one short.
  EXPECT_EQ(l.state->Cell(0, 63, 31).Note, 14);
  EXPECT_EQ(l.state->Cell(0, 63, 31).Parameter, 6);
  EXPECT_EQ(l.state->Orders[2], 1);
  // The module lists three orders; entries after them read as 255.
  EXPECT_EQ(l.state->Orders[3], 255);

  const PatternData d = Patterns(module);
  ASSERT_TRUE(d.ok);
  // Pattern 0 in slot 0, the 255 skipped, pattern 1 in slot 1.
  EXPECT_EQ(d.W0(0, 0, 0), 49u | 1u << 8 | 255u << 16);
  EXPECT_EQ(d.W1(0, 0, 0), Bit(24) | Bit(25) | Bit(28) | Bit(29));
  // The note byte 80 is 0x50, octave 5 and semitone 0, giving 60. Slots count the orders that are
  // played, so order 2 lands in slot 1.
  EXPECT_EQ(d.W0(1, 0, 0), 60u | 3u << 8 | 255u << 16);
  EXPECT_EQ(d.W1(1, 0, 0), Bit(24) | Bit(25) | Bit(28) | Bit(29));
  // Later slots carry the channel's last values without the "on this row" bits.
  for (int s : {1, 2, 255}) {
    // Slot 2 and those after it have no order behind them, yet they are filled by carrying the
    // channel state on to the end of the block.
    EXPECT_EQ(d.W0(s, 63, 0), 60u | 3u << 8 | 255u << 16) << s;
    EXPECT_EQ(d.W1(s, 63, 0), Bit(28) | Bit(29)) << s;
  }
  // Channel 1: nothing before row 10, the note on row 10, then held.
  for (int r = 0; r < 10; ++r) {
    EXPECT_EQ(d.W0(0, r, 1), kEmptyWord0) << r;
    EXPECT_EQ(d.W1(0, r, 1), 0u) << r;
  }
  EXPECT_EQ(d.W1(0, 10, 1), Bit(24) | Bit(25) | Bit(28) | Bit(29));
  // Once the row has passed, bits 24 and 25 go and bits 28 and 29 remain.
  EXPECT_EQ(d.W1(0, 11, 1), Bit(28) | Bit(29));
  // Channel 2: the note cut on row 5 shows on its row only; word 0 keeps 254.
  EXPECT_EQ(d.W1(0, 5, 2) & (Bit(24) | Bit(28)), Bit(24) | Bit(28));
  // The masks pick out the note alone, because instrument 1 from row 0 may still have bits of its
  // own in these words.
  for (int r : {6, 40}) {
    EXPECT_EQ(d.W0(0, r, 2) & 0xFF, 254u);
    EXPECT_EQ(d.W1(0, r, 2) & (Bit(24) | Bit(28)), 0u) << r;
  }
  // Channel 3: the effect on row 3 leaves its parameter in the low byte.
  EXPECT_EQ(d.W1(0, 2, 3), 0u);
  EXPECT_EQ(d.W1(0, 3, 3), Bit(27) | Bit(31) | 0x20);
  EXPECT_EQ(d.W0(0, 3, 3) >> 24, 4u);
  EXPECT_EQ(d.W1(0, 63, 3), Bit(31) | 0x20);
  // The held effect crosses slot boundaries too, even into slots that no order fills.
  EXPECT_EQ(d.W1(200, 0, 3), Bit(31) | 0x20);
  // Channel 4: the volume 65 on row 2 is dropped, 40 on row 4 counts.
  EXPECT_EQ(d.W1(0, 2, 4), 0u);
  EXPECT_EQ(d.W1(0, 4, 4), Bit(26) | Bit(30));
  EXPECT_EQ((d.W0(0, 5, 4) >> 16) & 0xFF, 40u);
  // Channel 31, row 63: every field.
  EXPECT_EQ(d.W0(0, 63, 31), 14u | 7u << 8 | 64u << 16 | 1u << 24);
  // All eight flag bits are set, 0xFF in the top byte, above parameter 6. Volume 64 is accepted
  // here while 65 is dropped in channel 4, which pins the upper limit.
  EXPECT_EQ(d.W1(0, 63, 31), 0xFF000006u);
}

// libopenmpt reads the same cells from random S3M modules.
TEST(ProjectTrackerModule, CellsMatchLibopenmpt) {
  test::TempDir dir;
  for (int seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    const auto mk = test::RunProgram(
        {test::kPython, Script("MakeModule.py"), "--random", std::to_string(seed), dir / "r.s3m"});
    ASSERT_EQ(mk.exitCode, 0) << mk.err;
    const auto ref = test::RunProgram({test::kPython, Script("OpenMPTCells.py"), dir / "r.s3m"});
    // Exit code 77 is the script's sign that the library cannot be used. The skip leaves the whole
    // test, not just this seed.
    if (ref.exitCode == 77) GTEST_SKIP() << "libopenmpt missing";
    ASSERT_EQ(ref.exitCode, 0) << ref.err;
    // Keyed by pattern, row and channel. A cell that the reference does not list is expected to be
    // empty, so extra cells made up by the loader are found too.
    std::map<std::tuple<int, int, int>, std::array<int, 5>> expected;
    std::istringstream lines(ref.out);
    int p, r, c, note, ins, vol, eff, par;
    while (lines >> p >> r >> c >> note >> ins >> vol >> eff >> par) expected[{p, r, c}] = {note, ins, vol, eff, par};
    ASSERT_FALSE(expected.empty());

    const Loaded l = Load(platform::ReadWholeFile(dir / "r.s3m"));
    ASSERT_TRUE(l.ok);
    int compared = 0;
    for (int pattern = 0; pattern < l.state->Header.PatternCount; ++pattern) {
      for (int row = 0; row < 64; ++row) {
        for (int channel = 0; channel < 32; ++channel) {
          const TTrackerCell& cell = l.state->Cell(pattern, row, channel);
          std::array<int, 5> want{255, 0, 255, 0, 0};
          if (auto it = expected.find({pattern, row, channel}); it != expected.end()) want = it->second;
          // Effects are compared only as present or absent, and the parameter counts only beside
          // an effect. A difference in effect numbering alone does not show up here.
          const std::array<int, 5> got{cell.Note, cell.Instrument, cell.Volume, cell.Effect != 0 ? 1 : 0,
                                       cell.Effect != 0 ? cell.Parameter : 0};
          ASSERT_EQ(got, want) << "pattern " << pattern << " row " << row << " channel " << channel;
          ++compared;
        }
      }
    }
    // Without this, a module loaded with a pattern count of 0 would pass with nothing compared.
    EXPECT_GT(compared, 0);
  }
}

TEST(ProjectTrackerModule, RejectedModulesLeaveNoPatternData) {
  test::TempDir dir;
  const std::string cells = R"("patterns": [[[0, 0, 65, 1, null, null, 0]]])";
  const Bytes good = Build(dir, "{" + cells + "}");
  // The undamaged module has to load first; otherwise the refusals below could come from something
  // other than the damage.
  ASSERT_TRUE(Patterns(good).ok);
  // The synthetic instrument's data block is the end of this file.
  const Bytes withSynth = Build(dir, R"({"magic": "KRMA", "instruments": [{"type": 8, "magic": "KRSI",
      "block": [[1, 2, 3], [4, 5]]}]})");
  ASSERT_TRUE(Patterns(withSynth).ok);

  // Works on its own copy, so the good module can serve several cases. The new bytes must fit
  // inside the module, as nothing is appended.
  auto patched = [](Bytes b, std::size_t at, std::initializer_list<std::uint8_t> v) {
    std::copy(v.begin(), v.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  auto cut = [](Bytes b, std::size_t n) {
    b.resize(n);
    return b;
  };
  // The header takes 96 bytes and the single order byte sits at 96, so the first pattern pointer
  // is the little-endian pair at 97 and 98. It counts units of 16 bytes, hence the multiplication.
  const std::size_t patternAt = static_cast<std::size_t>(good[96 + 1] | good[96 + 2] << 8) * 16;  // after 1 order byte
  // The cut sizes follow from the layout. 95 is one byte short of the header, 100 keeps four of
  // eight order bytes, and 98 splits the two-byte pattern pointer. The patched values are 0x7FFF,
  // a length of 32767, and 0x0FFF, which points to byte 65520.
  const struct {
    const char* name;
    Bytes module;
  } cases[] = {
      {"100 instruments", Build(dir, R"({"instrument_count": 100, )" + cells + "}")},
      {"257 orders", Build(dir, R"({"order_count": 257, )" + cells + "}")},
      {"257 patterns", Build(dir, R"({"pattern_count": 257, )" + cells + "}")},
      {"marker 0x1B", Build(dir, R"({"marker": 27, )" + cells + "}")},
      {"file type 17", Build(dir, R"({"type": 17, )" + cells + "}")},
      {"other magic", patched(good, 44, {'S', 'C', 'R', 'X'})},
      {"header cut short", cut(good, 95)},
      {"orders cut short", cut(Build(dir, R"({"orders": [0, 0, 0, 0, 0, 0, 0, 0]})"), 100)},
      {"pattern pointers cut short", cut(good, 98)},
      {"pan table cut short", cut(Build(dir, R"({"default_pan": 252, )" + cells + "}"), 110)},
      {"instrument header beyond the file", cut(Build(dir, R"({"instruments": [{"length": 0}], )" + cells + "}"), 140)},
      {"synthetic instrument block beyond the file", cut(withSynth, withSynth.size() - 1)},
      {"pattern length beyond the file", patched(good, patternAt, {0xFF, 0x7F})},
      {"pattern pointer beyond the file", patched(good, 97, {0xFF, 0x0F})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PatternData d = Patterns(c.module);
    EXPECT_FALSE(d.ok);
    EXPECT_TRUE(d.AllZero());
  }
}

TEST(ProjectTrackerModule, HeaderAndVariants) {
  test::TempDir dir;
  // Notes 253 and 240..252: the own variants keep 253, S3M has no such note.
  const std::string body = R"("default_pan": 252, "pan": [200, 7, 63, 64],
      "master_volume": 133, "own_values": [12, 34], "name": "song",
      "patterns": [[[0, 0, 253, 1, null, null, 0], [1, 0, 240, 1, null, null, 0],
                    [2, 0, 252, 1, null, null, 0], [3, 0, 79, 1, null, null, 0]]])";
  for (const char* magic : {"SCRM", "KRMA"}) {
    SCOPED_TRACE(magic);
    const bool own = std::string(magic) == "KRMA";
    const Loaded l = Load(Build(dir, std::string(R"({"magic": ")") + magic + "\", " + body + "}"));
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.state->OwnVariant, own);
    EXPECT_EQ(l.state->Cell(0, 0, 0).Note, own ? 253 : 255);
    EXPECT_EQ(l.state->Cell(0, 1, 0).Note, 255);
    EXPECT_EQ(l.state->Cell(0, 2, 0).Note, 255);
    EXPECT_EQ(l.state->Cell(0, 3, 0).Note, 4 * 12 + 15);  // semitone nibbles above 11 add on
    // The S3M variant keeps only the low six bits of a pan entry, so 200 becomes 8 and 64 becomes
    // 0. The own variant keeps the whole byte.
    EXPECT_EQ(l.state->PanTable[0], own ? 200 : 200 & 0x3F);
    EXPECT_EQ(l.state->PanTable[3], own ? 64 : 0);
    // 133 is 0x85: the top bit plus a volume of 5, which lies below the minimum of 16.
    EXPECT_EQ(l.state->Header.MasterVolume, 0x80 | 16);  // stereo bit kept, volume raised to 16
    EXPECT_EQ(l.state->Header.OwnValues[0], 12);
    EXPECT_EQ(l.state->Header.OwnValues[1], 34);
    EXPECT_EQ(std::string(l.state->Header.SongName.data(), 4), "song");
  }
  // Order count 0 reads one order; an odd count may be padded with one 255.
  const struct {
    const char* spec;
    int orderCount;
  } orderCases[] = {
      {R"({"order_count": 0, "orders": [0], "patterns": [[[7, 3, 1, 1, null, null, 0]]]})", 1},
      {R"({"orders": [0, 0, 0], "order_pad": true, "patterns": [[[7, 3, 1, 1, null, null, 0]]]})", 3},
  };
  for (const auto& c : orderCases) {
    SCOPED_TRACE(c.spec);
    const Loaded l = Load(Build(dir, c.spec));
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.state->Header.OrderCount, c.orderCount);
    // Finding this cell shows that the pointer table was located correctly behind the orders. With
    // three orders and the padding byte it starts at 100 instead of 99.
    EXPECT_EQ(l.state->Cell(0, 7, 3).Note, 1);
  }
  // Writers disagree whether the pattern length counts its own two bytes.
  for (int bias : {0, 2}) {
    const Loaded l = Load(Build(dir, R"({"length_bias": )" + std::to_string(bias) +
                                         R"(, "patterns": [[[63, 0, 1, 1, null, null, 0]]]})"));
    ASSERT_TRUE(l.ok) << bias;
    EXPECT_EQ(l.state->Cell(0, 63, 0).Note, 1) << bias;
  }
  EXPECT_FALSE(Load(Build(dir, R"({"length_bias": 3, "patterns": [[[63, 0, 1, 1, null, null, 0]]]})")).ok);
  // A pattern whose bytes end inside a cell keeps the fields before that.
  // Its bytes: 00 (row 0) | 20 01 01 00 (row 1) | E0 02 01 1E 03 04 00 ...
  const Bytes twoRows =
      Build(dir, R"({"length_bias": 0, "patterns": [[[1, 0, 1, 1, null, null, 0], [2, 0, 2, 1, 30, 3, 4]]]})");
  // There is again one order byte and no instrument, so the pattern pointer is at 97. It leads to
  // the pattern's two-byte length.
  const std::size_t at = static_cast<std::size_t>(twoRows[97] | twoRows[98] << 8) * 16;
  // Note and instrument are taken as a pair, and so are effect and parameter. Length 7 ends after
  // the note byte 02, so the note is dropped; length 8 includes the instrument and keeps it.
  // Length 9 adds volume 0x1E, which is 30. Length 10 has the effect without its parameter and
  // drops it; 11 has both.
  const struct {
    std::uint8_t length;
    int note, volume, effect;
  } cutCases[] = {{7, 255, 255, 0}, {8, 2, 255, 0}, {9, 2, 30, 0}, {10, 2, 30, 0}, {11, 2, 30, 3}};
  for (const auto& c : cutCases) {
    SCOPED_TRACE(c.length);
    Bytes m = twoRows;
    // Only the low length byte is changed; the high one is already 0 for a pattern this short.
    m[at] = c.length;
    const Loaded l = Load(m);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.state->Cell(0, 1, 0).Note, 1);
    EXPECT_EQ(l.state->Cell(0, 2, 0).Note, c.note);
    EXPECT_EQ(l.state->Cell(0, 2, 0).Volume, c.volume);
    EXPECT_EQ(l.state->Cell(0, 2, 0).Effect, c.effect);
  }
}

TEST(ProjectTrackerModule, Instruments) {
  test::TempDir dir;
  const Loaded l = Load(Build(dir, R"({"magic": "KRMA", "instruments": [
      {"length": 100, "loop_start": 10, "loop_end": 50, "flags": 1},
      {"length": 100, "loop_start": 100, "loop_end": 150, "flags": 5},
      null,
      {"type": 9, "magic": "KRSS", "block": [[1, 2, 3, 4], [9]]},
      {"type": 8, "magic": "KRSS", "block": [[1], []]}]})"));
  ASSERT_TRUE(l.ok);
  // Instruments are numbered from 1, as cells refer to them with 0 meaning none, so the first JSON
  // entry is at index 1.
  const auto& ins = l.state->Instruments;
  EXPECT_TRUE(ins[1].Present);
  EXPECT_EQ(ins[1].Header[31], 1);  // a sound loop stays on
  // Header byte 31 holds the flags. The loop start of 100 equals the length, so bit 0 is cleared
  // from 5 and the other flag, 4, survives.
  EXPECT_EQ(ins[2].Header[31], 4);  // a loop starting at the end is switched off
  EXPECT_FALSE(ins[3].Present);
  EXPECT_TRUE(ins[4].Data.Present);
  EXPECT_EQ(ins[4].Data.LengthA, 4u);
  EXPECT_EQ(ins[4].Data.LengthB, 1u);
  // Type 8 goes with KRSI and type 9 with KRSS. A mismatch costs the data block only; the module
  // as a whole still loads.
  EXPECT_FALSE(ins[5].Data.Present);  // type and magic disagree: header only
}

TEST(ProjectTrackerModule, ColumnBlock) {
  test::TempDir dir;
  // Positions count rows through consecutive patterns of 64. Position 70 is pattern 1, row 6, and
  // the order events at 300, 550 and 640 fall in patterns 4, 8 and 10.
  const std::string events = R"(
      ["cell", 0, {"note": 49, "instrument": 1}],
      ["cell", 70, {"volume": 30}],
      ["order", 300, 255], ["order", 550, 255], ["order", 640, 254],
      ["nextchannel"],
      ["cell", 5, {"note": 50, "effect": 3, "parameter": 16}],
      ["cell", 6, {}])";
  const Bytes module = Build(dir, R"({"magic": "KRSM", "events": [)" + events + "]}");
  const Loaded l = Load(module);
  ASSERT_TRUE(l.ok);
  const auto& s = *l.state;
  EXPECT_EQ(s.Orders[0], 0);
  // This format gets its orders by counting up, order n playing pattern n, until an order event
  // overrides an entry.
  EXPECT_EQ(s.Orders[1], 1);
  EXPECT_EQ(s.Orders[4], 255);
  EXPECT_EQ(s.Orders[10], 254);  // flag 64 at position 640
  EXPECT_EQ(s.Cell(0, 0, 0).Note, 49);
  EXPECT_EQ(s.Cell(0, 0, 0).Instrument, 1);
  EXPECT_EQ(s.Cell(1, 6, 0).Volume, 30);
  EXPECT_EQ(s.Cell(1, 6, 0).Note, 255);
  // Flag 128 moved to channel 1 and back to position 0.
  EXPECT_EQ(s.Cell(0, 5, 1).Note, 50);
  EXPECT_EQ(s.Cell(0, 5, 1).Effect, 3);
  EXPECT_EQ(s.Cell(0, 5, 1).Parameter, 16);
  EXPECT_EQ(s.Cell(0, 6, 1).Note, 255);

  const PatternData d = Patterns(module);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.W0(0, 0, 0), 49u | 1u << 8 | 255u << 16);
  // Only the volume is given on this row, hence bit 26 alone among the row bits. Note and
  // instrument are held from position 0 in the slot before.
  EXPECT_EQ(d.W1(1, 6, 0), Bit(26) | Bit(28) | Bit(29) | Bit(30));
  // No instrument was ever given in channel 1, so bits 25 and 29 stay clear.
  EXPECT_EQ(d.W1(0, 5, 1), Bit(24) | Bit(27) | Bit(28) | Bit(31) | 16);

  // Past channel 31 the block ends; later events change nothing.
  std::string many = R"({"magic": "KRSM", "events": [)";
  // Starting from channel 0, 32 moves lead to channel 32, one past the last.
  for (int i = 0; i < 32; ++i) many += R"(["nextchannel"], )";
  many += R"(["cell", 1, {"note": 7}]]})";
  const Loaded ended = Load(Build(dir, many));
  ASSERT_TRUE(ended.ok);
  for (int c = 0; c < 32; ++c) EXPECT_EQ(ended.state->Cell(0, 1, c).Note, 255);

  // Refused blocks: a column read past its end, a block beyond the file, a
  // position outside the 256 patterns.
  std::string far = R"({"magic": "KRSM", "events": [)";
  // 256 patterns of 64 rows end at position 16383, so 16384 is the first outside. The events in
  // between keep the distance from one to the next at 255 or less, as in the list above.
  for (int p = 255; p < 16384; p += 255) far += R"(["order", )" + std::to_string(p) + ", 255], ";
  far += R"(["order", 16384, 254]]})";
  // Each block_patch pair overwrites one number in the block's header while the column data stays
  // as built. The value 4294967295 is the largest 32-bit number, so a bounds check that added
  // sizes in 32 bits would wrap round and let it through.
  const struct {
    const char* name;
    std::string spec;
  } refused[] = {
      {"note column too short", R"({"magic": "KRSM", "block_patch": [[2, 0]], "events": [)" + events + "]}"},
      {"flag column too short", R"({"magic": "KRSM", "block_patch": [[1, 3]], "events": [)" + events + "]}"},
      {"parameter column missing", R"({"magic": "KRSM", "block_patch": [[6, 0]], "events": [)" + events + "]}"},
      {"event count beyond the file", R"({"magic": "KRSM", "block_patch": [[0, 100000]], "events": [)" + events + "]}"},
      {"column size beyond the file", R"({"magic": "KRSM", "block_patch": [[5, 4294967295]], "events": [)" + events + "]}"},
      {"position 16384", far},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const PatternData rd = Patterns(Build(dir, c.spec));
    EXPECT_FALSE(rd.ok);
    EXPECT_TRUE(rd.AllZero());
  }
}

TEST(ProjectTrackerModule, TrailerChunks) {
  test::TempDir dir;
  // The block is two little-endian 32-bit lengths, 2 and 1, followed by that many bytes of each
  // part.
  const std::string block = "[2, 0, 0, 0, 1, 0, 0, 0, 65, 66, 67]";  // A = "AB", B = "C"
  Loaded l = Load(Build(dir, R"({"magic": "KRMA", "trailer": [["SHCO", )" + block + R"(], ["ABCD", [1, 2, 3]],
      ["CODE", )" + block + R"(], ["DONE", []]]})"));
  ASSERT_TRUE(l.ok);
  // Trailer entry 0 comes from SHCO and entry 1 from CODE. Finding CODE also shows that the
  // unknown ABCD chunk before it was stepped over by its size.
  EXPECT_TRUE(l.state->Trailer[0].Present);
  EXPECT_EQ(l.state->Trailer[0].LengthA, 2u);
  EXPECT_EQ(l.state->Trailer[0].LengthB, 1u);
  EXPECT_TRUE(l.state->Trailer[1].Present);

  // "DONE" and a negative size end the walk; a damaged block is skipped.
  l = Load(Build(dir, R"({"magic": "KRMA", "trailer": [["DONE", []], ["CODE", )" + block + "]]}"));
  ASSERT_TRUE(l.ok);
  EXPECT_FALSE(l.state->Trailer[1].Present);
  l = Load(Build(dir, R"({"magic": "KRMA", "trailer": [["ABCD", [], -5], ["CODE", )" + block + "]]}"));
  ASSERT_TRUE(l.ok);
  EXPECT_FALSE(l.state->Trailer[1].Present);
  // Part A claims 200 bytes but only one follows, so the entry stays absent. Trailer damage does
  // not fail the load.
  l = Load(Build(dir, R"({"magic": "KRMA", "trailer": [["CODE", [200, 0, 0, 0, 0, 0, 0, 0, 1]]]})"));
  ASSERT_TRUE(l.ok);
  EXPECT_FALSE(l.state->Trailer[1].Present);
  // A size running past the file ends the walk too.
  l = Load(Build(dir, R"({"magic": "KRMA", "trailer": [["ABCD", [], 2147483647], ["CODE", )" + block + "]]}"));
  ASSERT_TRUE(l.ok);
  EXPECT_FALSE(l.state->Trailer[1].Present);
}

// Feeds the loader truncated and randomly altered copies of a module. There are no expectations on
// the results: a crash, an escaping exception or a sanitizer report is what fails the test. The
// module must not be empty, since its size is used as a divisor below.
void Mangle(const Bytes& module, unsigned seed) {
  auto state = std::make_unique<TTrackerModuleState>();
  Bytes data(kMusicPatternDataSize);
  // Spreads the cuts over long modules, with a step of 5 for 2000 bytes, for example. The minimum
  // of 1 keeps the loop below moving when the module is shorter than 400 bytes.
  const std::size_t stride = std::max<std::size_t>(1, module.size() / 400);
  int built = 0;
  auto one = [&](std::span<const std::uint8_t> m) {
    InitTrackerModuleState(*state, 44100);
    // The counter advances only on a successful load, and the full block is built for the 1st,
    // 26th, 51st and so on, because filling it for every survivor would be slow.
    if (LoadTrackerModule(*state, m) && ++built % 25 == 1) {
      BuildMusicPatternData(*state, TMusicPatternDataView(data.data(), data.size()));
    }
  };
  // Starts with an empty module and stops before the full length.
  for (std::size_t n = 0; n < module.size(); n += stride) one(std::span(module.data(), n));
  std::mt19937 rng(seed);
  for (int i = 0; i < 500; ++i) {
    Bytes b = module;
    const int changes = 1 + static_cast<int>(rng() % 4);
    for (int c = 0; c < changes; ++c) {
      // About a third of the changes write 0xFF, which pushes counts, lengths and pointers to
      // extremes more often than even random bytes would. The fixed seed makes a failing run
      // repeatable.
      b[rng() % b.size()] = rng() % 3 == 0 ? 0xFF : static_cast<std::uint8_t>(rng());
    }
    one(b);
  }
}

TEST(ProjectTrackerModule, DamagedModulesFailCleanly) {
  test::TempDir dir;
  const auto mk = test::RunProgram({test::kPython, Script("MakeModule.py"), "--random", "3", dir / "r.s3m"});
  ASSERT_EQ(mk.exitCode, 0) << mk.err;
  Mangle(platform::ReadWholeFile(dir / "r.s3m"), 1);
  // A column block with a channel change takes the reader through different code from the packed
  // patterns of the S3M above.
  Mangle(Build(dir, R"({"magic": "KRSM", "events": [["cell", 0, {"note": 49, "instrument": 1}],
      ["cell", 70, {"volume": 30, "parameter": 4}], ["order", 200, 254], ["nextchannel"],
      ["cell", 5, {"note": 50, "effect": 3}]]})"),
         2);
  // Brings in the pan table, a synthetic instrument and the trailer, so that their sizes and
  // offsets get damaged too.
  Mangle(Build(dir, R"({"magic": "KRMA", "default_pan": 252,
      "instruments": [{"type": 8, "magic": "KRSI", "block": [[1, 2], [3]]}, {"length": 4}],
      "patterns": [[[0, 0, 65, 1, 3, 4, 5]]],
      "trailer": [["SHCO", [1, 0, 0, 0, 0, 0, 0, 0, 9]], ["DONE", []]]})"),
         3);
}

TEST(ProjectTrackerModule, ToolModulePatternData) {
  test::TempDir dir;
  const Bytes module = Build(dir, R"({"patterns": [[[4, 2, 65, 1, 20, 4, 32]]]})");
  const auto tool = (test::BinDir() / "glimmerdock-tool").string();
  // Without an output path the tool writes the block to standard output.
  auto r = test::RunProgram({tool, "module-pattern-data", dir / "m.kxm"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const PatternData d = Patterns(module);
  // The size has to be settled first, as the comparison below reads that many bytes from both
  // buffers.
  ASSERT_EQ(r.out.size(), kMusicPatternDataSize);
  EXPECT_EQ(std::memcmp(r.out.data(), d.bytes.data(), r.out.size()), 0);

  test::WriteText(dir / "bad.kxm", "not a module");
  r = test::RunProgram({tool, "module-pattern-data", dir / "bad.kxm", dir / "out.bin"});
  EXPECT_EQ(r.exitCode, 1);
  // A refused module must not leave even an empty output file behind.
  EXPECT_FALSE(fs::exists(dir / "out.bin"));
}

}  // namespace
