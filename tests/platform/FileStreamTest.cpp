/*
 * Exercises the file stream against real files in a temporary folder: positions beyond 32 bits,
 * reads past the end, failed opens, and temporaries that take the target's place only through a
 * commit.
 */
#include "platform/FileStream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/SystemError.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

TEST(PlatformFileStream, ReadsWritesAndSeeksWith64BitPositions) {
  gd::test::TempDir dir;
  const auto path = dir / "data.bin";
  {
    gd::platform::FileStream f(path, gd::platform::FileStream::Mode::Create);
    f.WriteBuffer("hello world", 11);
    EXPECT_EQ(f.Seek(-100, gd::SeekOrigin::Current), 11);  // before 0: refused, position kept
    // A sparse write past 4 GiB keeps its 64-bit position.
    const std::int64_t far = (std::int64_t{1} << 32) + 5;
    EXPECT_EQ(f.Seek(far, gd::SeekOrigin::Begin), far);
    f.WriteBuffer("!", 1);
    EXPECT_EQ(f.Size(), far + 1);
    // Cutting the file to 11 bytes also pulls the position back from far + 1 to the new end.
    f.SetSize(11);
    EXPECT_EQ(f.Position(), 11);
    // Offset 6 follows "hello ", so five bytes end exactly at 11 and one more must throw.
    f.SetPosition(6);
    char word[5];
    f.ReadBuffer(word, 5);
    EXPECT_EQ(std::string(word, 5), "world");
    EXPECT_THROW(f.ReadBuffer(word, 1), gd::EStreamError);
  }
  try {
    gd::platform::FileStream missing(dir / "none" / "x", gd::platform::FileStream::Mode::Read);
    ADD_FAILURE();
  } catch (const gd::platform::ESystemError& e) {
    // Searching backwards from index 0 can match only there, which makes this a prefix test.
    EXPECT_EQ(std::string(e.what()).rfind("open: ", 0), 0u) << e.what();
  }
}

TEST(PlatformFileStream, TemporaryFilesReplaceTheTargetOnlyWhenCommitted) {
  gd::test::TempDir dir;
  const auto target = dir / "out.avi";
  gd::test::WriteText(target, "old");
  {
    auto f = gd::platform::FileStream::CreateTemporaryFor(target);
    f.WriteBuffer("new", 3);
    // The temporary sits beside its target because a rename cannot cross file systems.
    EXPECT_EQ(f.Path().parent_path(), target.parent_path());
  }
  EXPECT_EQ(gd::test::ReadText(target), "old");
  // One entry means the uncommitted temporary went with its stream.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
  {
    auto f = gd::platform::FileStream::CreateTemporaryFor(target);
    f.WriteBuffer("new", 3);
    f.Commit();
  }
  EXPECT_EQ(gd::test::ReadText(target), "new");
  // A replaced file keeps its mode, so 0644 relies on the target having been created with it, as
  // under umask 022.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

}  // namespace
