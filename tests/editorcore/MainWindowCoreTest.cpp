// The main window's arithmetic: tick to sample frame (against python3's
// integers), play-time text, the loop rule, play-at rounding, loop marks,
// the song fill, the alignment grid and
// the renumbered-identifiers report.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <sstream>
#include <string>

#include "base/TarvoJSON.h"
#include "editor/core/MainWindowCore.h"
#include "project/MusicTiming.h"
#include "tests/support/TestSupport.h"

namespace gd {
namespace {

// The first argument is samples per tick in 32.32 fixed point, so the frame is the product shifted
// right by 32 bits. In that form 882 << 32 is exactly 882 and 3 << 31 is 1.5.
TEST(EditorCoreMainWindow, TickToSampleFrameUsesAFullProduct) {
  const std::uint64_t fixed882 = std::uint64_t{882} << 32;
  EXPECT_EQ(TickToSampleFrame(fixed882, 100), 88200);
  EXPECT_EQ(TickToSampleFrame(fixed882, -1), -882);
  // 1.5 samples per tick: the fraction truncates, negative ticks round down.
  EXPECT_EQ(TickToSampleFrame(std::uint64_t{3} << 31, 3), 4);
  EXPECT_EQ(TickToSampleFrame(std::uint64_t{3} << 31, -3), -5);
  // Large ticks overflow a 64-bit product; python3's integers are the oracle.
  const std::uint64_t odd = ComputeSamplesPerTickFixed(12000, 6, 4, false);  // 918.75
  // 918.75 in fixed point is about 2^41.8, so even the smallest tick here, 2^24, gives a product
  // that needs 66 bits. 9007199254740993 is 2^53 + 1, which a double cannot hold, so a detour
  // through floating point would show as well.
  const std::int64_t ticks[] = {std::int64_t{1} << 24, std::int64_t{1} << 31, 9007199254740993LL,
                                std::numeric_limits<std::int32_t>::max()};
  std::ostringstream args;
  for (std::int64_t t : ticks) args << t << ' ';
  // Python's >> floors negative values, and min and max give the oracle the same clamp to the
  // signed 64-bit range.
  const auto r = test::RunProgram({test::kPython, "-c",
                                   "import sys\nf = int(sys.argv[1])\n"
                                   "for t in sys.argv[2].split():\n"
                                   "    v = (f * int(t)) >> 32\n"
                                   "    print(max(min(v, 2**63 - 1), -2**63))\n",
                                   std::to_string(odd), args.str()});
  // Stop here on failure: reading from empty output would leave zeros to compare with and bury
  // Python's own error text.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream expected(r.out);
  for (std::int64_t t : ticks) {
    std::int64_t want = 0;
    expected >> want;
    EXPECT_EQ(TickToSampleFrame(odd, t), want) << t;
  }
  // After the shift these results would still be near 2^95 in size, so they pin to the 64-bit
  // limit of the matching sign instead of wrapping.
  EXPECT_EQ(TickToSampleFrame(~std::uint64_t{0}, std::numeric_limits<std::int64_t>::max()),
            std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(TickToSampleFrame(~std::uint64_t{0}, std::numeric_limits<std::int64_t>::min()),
            std::numeric_limits<std::int64_t>::min());
}

TEST(EditorCoreMainWindow, PlayTimeTextAndTickPace) {
  // Minutes are not carried into hours: 3725 = 62 x 60 + 5. Both fields are padded to two digits,
  // minutes widen to three when needed, and a negative time shows as zero.
  EXPECT_EQ(PlayTimeText(3725), "62:05");
  EXPECT_EQ(PlayTimeText(5), "00:05");
  EXPECT_EQ(PlayTimeText(6000), "100:00");
  EXPECT_EQ(PlayTimeText(-3), "00:00");
  // The sleep is held within 1 to 1000 ms, so zero and negative requests still sleep 1 ms and 5000
  // is cut to 1000.
  EXPECT_EQ(TickSleepMilliseconds(0), 1);
  EXPECT_EQ(TickSleepMilliseconds(-7), 1);
  EXPECT_EQ(TickSleepMilliseconds(10), 10);
  EXPECT_EQ(TickSleepMilliseconds(5000), 1000);
}

TEST(EditorCoreMainWindow, LoopRule) {
  struct Case {
    bool playing, checked;
    std::int32_t start, end;
    double ticks;
    bool jump;
  } cases[] = {
      {true, true, 0, 3, 10.0, false},     // closer than one row
      {true, true, 96, 192, 0.0, true},    // before the start
      {true, true, 96, 192, 96.0, false},  // at the start
      {true, true, 96, 192, 191.9, false},
      {true, true, 96, 192, 192.0, true},  // at the end
      {true, true, 192, 96, 0.0, false},   // reversed
      {false, true, 96, 192, 0.0, false},
      {true, false, 96, 192, 0.0, false},
      {true, true, std::numeric_limits<std::int32_t>::max() - 2, std::numeric_limits<std::int32_t>::max(), 0.0, false},
  };
  for (const Case& c : cases) {
    // The 6 is the ticks in a row, so the spans 0 to 3 and max - 2 to max are both shorter than
    // one. In the second, start + 6 would overflow 32 bits, so a row test built on that sum would
    // go wrong.
    EXPECT_EQ(LoopJumpDue(c.playing, c.checked, c.start, c.end, 6, c.ticks), c.jump) << c.start << " " << c.ticks;
  }
}

TEST(EditorCoreMainWindow, PlayAtRoundsToEvenAndMarksTruncate) {
  EXPECT_EQ(PlayAtTick(6, 10.5), 63);
  EXPECT_EQ(PlayAtTick(6, 10.25), 62);  // 61.5 to even
  EXPECT_EQ(PlayAtTick(4, 10.125), 40);  // 40.5 to even
  // A product beyond the 64-bit range saturates, since converting such a double straight to an
  // integer is undefined in C++. Loop marks saturate at the 32-bit limit instead.
  EXPECT_EQ(PlayAtTick(6, 1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(LoopMarkTick(6, 10.5), 63);
  EXPECT_EQ(LoopMarkTick(6, 10.49), 62);
  EXPECT_EQ(LoopMarkTick(6, -0.5), -3);
  EXPECT_EQ(LoopMarkTick(6, 1e12), std::numeric_limits<std::int32_t>::max());
  // Go to time 2.0 s at 882 samples per tick: tick 100, cursor 16.666... rows.
  EXPECT_DOUBLE_EQ(SecondsToTicks(2.0, 882.0), 100.0);
  // Zero samples per tick gives tick 0, not the infinity a plain division would.
  EXPECT_EQ(SecondsToTicks(2.0, 0.0), 0.0);
}

TEST(EditorCoreMainWindow, SongFillStaysInsideTheSong) {
  TProjectWaveSampleValues song(10);
  // Frame i holds i + 1 on the left and its negative on the right, so a shifted copy or swapped
  // channels would show in the values.
  for (std::size_t i = 0; i < song.size(); ++i) song[i] = {static_cast<std::int16_t>(i + 1), static_cast<std::int16_t>(-1 - int(i))};
  std::vector<TProjectWaveSampleValue> buffer(8, TProjectWaveSampleValue{0, 0});
  FillSongFrames(song, true, buffer.data(), 6, 8);  // 4 frames left
  EXPECT_EQ(buffer[0].Left, 7);
  EXPECT_EQ(buffer[3].Right, -10);
  EXPECT_EQ(buffer[4].Left, 0);
  // One before the start, one past the last frame, and a position that would become 0 if narrowed
  // to 32 bits and so copy the song's beginning.
  for (std::int64_t position : {std::int64_t{-1}, std::int64_t{10}, std::int64_t{1} << 40}) {
    std::vector<TProjectWaveSampleValue> untouched(4, TProjectWaveSampleValue{0, 0});
    FillSongFrames(song, true, untouched.data(), position, 4);
    EXPECT_EQ(untouched[0].Left, 0) << position;
  }
  std::vector<TProjectWaveSampleValue> silent(4, TProjectWaveSampleValue{0, 0});
  FillSongFrames(song, false, silent.data(), 0, 4);
  EXPECT_EQ(silent[0].Left, 0);
  // A null destination and an empty song have no expectation of their own: the calls just have to
  // return.
  FillSongFrames(song, true, nullptr, 0, 4);
  FillSongFrames({}, true, silent.data(), 0, 4);
}

TEST(EditorCoreMainWindow, AlignGrid) {
  const auto items = AlignItems();
  ASSERT_EQ(items.size(), 21u);
  EXPECT_EQ(items[2], "Bar");
  EXPECT_EQ(items[4], "1 row");
  EXPECT_EQ(items[20], "65536 rows");
  // At 6 ticks per row, a bar is 6 x 4 x 4 = 96 ticks, item 1 is 6 x 4 = 24 and item 3 is 6 x 64 =
  // 384.
  EXPECT_EQ(AlignStepForItem(2, 6, 4, 4, 64), 96);
  EXPECT_EQ(AlignStepForItem(1, 6, 4, 4, 64), 24);
  EXPECT_EQ(AlignStepForItem(3, 6, 4, 4, 64), 384);
  // From item 4 on, the step is 2^(item - 4) rows. Item 24 lies past the 21 listed entries yet
  // follows the same rule: 2^20 rows of 1024 ticks.
  EXPECT_EQ(AlignStepForItem(20, 6, 4, 4, 64), 6 * 65536);
  EXPECT_EQ(AlignStepForItem(24, 1024, 4, 4, 64), std::int64_t{1024} << 20);
  EXPECT_EQ(AlignStepForItem(0, 6, 4, 4, 64), 1);
  EXPECT_EQ(AlignStepForItem(-1, 6, 4, 4, 64), 1);
  // 509 x 16 / 9 is 904.89, and the fraction is dropped.
  EXPECT_EQ(PreviewWidthForHeight(509), 904);
}

TEST(EditorCoreMainWindow, RemappedIDsReport) {
  TIDRemap scenes, shaders;
  // Both maps start as the identity. An ID that maps to itself is not reported, and two identity
  // maps give no lines at all, not even headings.
  for (std::size_t i = 0; i < scenes.size(); ++i) scenes[i] = shaders[i] = static_cast<std::uint16_t>(i);
  EXPECT_TRUE(RemappedIDsReport(scenes, shaders).empty());
  scenes[3] = 7;
  // One changed scene brings out both headings, with nothing listed under the shaders.
  const auto lines = RemappedIDsReport(scenes, shaders);
  const std::vector<std::string> want = {"====================", "Remapped scenes IDs:", "====================", "",
                                         "3 => 7", "", "=====================", "Remapped shaders IDs:",
                                         "=====================", ""};
  EXPECT_EQ(lines, want);
  // 65535 is the last 16-bit ID, where a 16-bit loop counter would wrap before it could end the
  // loop.
  shaders[65535] = 1;
  EXPECT_EQ(RemappedIDsReport(scenes, shaders).back(), "65535 => 1");
}

}  // namespace
}  // namespace gd
