/*
 * Drives gd::MemoryStream through one unbroken run of writes, seeks and reads, so each check
 * relies on the size and position left by the steps before it. A second test shows how CopyFrom
 * treats a zero count and a count larger than what the source has left.
 */
#include "base/Stream.h"

#include <gtest/gtest.h>

namespace {

TEST(BaseStream, MemoryStreamReadWriteSeek) {
  gd::MemoryStream s;
  s.WriteBuffer("hello world", 11);
  EXPECT_EQ(s.Size(), 11);
  EXPECT_EQ(s.Position(), 11);
  EXPECT_EQ(s.Seek(-5, gd::SeekOrigin::End), 6);
  char buf[16] = {};
  EXPECT_EQ(s.Read(buf, sizeof buf), 5u);
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(s.Read(buf, 1), 0u);
  EXPECT_EQ(s.Seek(-1, gd::SeekOrigin::Begin), 11);  // refused: the position stays
  s.Seek(20, gd::SeekOrigin::Begin);                  // past the end: writing fills the gap with zeros
  s.WriteBuffer("!", 1);
  EXPECT_EQ(s.Size(), 21);
  // Byte 15 lies in the gap between the old end at 11 and the write at 20.
  EXPECT_EQ(s.Bytes()[15], 0);
  s.SetSize(5);
  EXPECT_EQ(s.Position(), 5);
  EXPECT_EQ(s.ToString(), "hello");
  s.Seek(0, gd::SeekOrigin::Begin);
  EXPECT_THROW(s.ReadBuffer(buf, 6), gd::EStreamError);
  s.EmptyForRewrite();
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Position(), 0);
}

TEST(BaseStream, CopyFromCountZeroCopiesTheWholeSource) {
  gd::MemoryStream source(std::vector<std::uint8_t>{1, 2, 3, 4, 5});
  source.Seek(3, gd::SeekOrigin::Begin);
  gd::MemoryStream dest;
  EXPECT_EQ(dest.CopyFrom(source, 0), 5);
  // Starting at byte 1 of five leaves four to copy.
  source.Seek(1, gd::SeekOrigin::Begin);
  EXPECT_EQ(dest.CopyFrom(source, 10), 4);  // the source ends early
  EXPECT_EQ(dest.Bytes(), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 2, 3, 4, 5}));
}

}  // namespace
