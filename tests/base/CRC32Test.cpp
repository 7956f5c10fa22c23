/*
 * Checks gd::CRC32 in its one-call, piecewise and stream forms against a bit-by-bit CRC kept here
 * and python's zlib. The piecewise form passes one state through CRC32Init, then CRC32Update or
 * CRC32UpdateFromStream, then CRC32Final. PlainStream forwards to a MemoryStream but hides that
 * type, so the same bytes reach the stream reader in two ways.
 */
#include "base/CRC32.h"

#include <gtest/gtest.h>

#include "base/Stream.h"
#include "tests/base/CompressionTestData.h"

namespace {

using namespace gd::test;

std::uint32_t BitwiseCRC(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// A stream that is not a memory stream, to take the general path.
class PlainStream final : public gd::Stream {
 public:
  explicit PlainStream(Bytes data) : inner_(std::move(data)) {}
  std::size_t Read(void* b, std::size_t n) override { return inner_.Read(b, n); }
  std::size_t Write(const void* b, std::size_t n) override { return inner_.Write(b, n); }
  std::int64_t Seek(std::int64_t o, gd::SeekOrigin w) override { return inner_.Seek(o, w); }
  void SetSize(std::int64_t s) override { inner_.SetSize(s); }

 private:
  gd::MemoryStream inner_;
};

TEST(BaseCRC32, CheckValueAndEveryLengthAndAlignment) {
  EXPECT_EQ(gd::CRC32("123456789", 9), 0xCBF43926u);  // the catalogued check value
  EXPECT_EQ(gd::CRC32("", 0), 0u);
  const Bytes data = RandomBytes(300);
  for (std::size_t offset = 0; offset < 8; ++offset) {
    for (std::size_t n = 0; n + offset <= data.size(); n += 7) {
      ASSERT_EQ(gd::CRC32(data.data() + offset, n), BitwiseCRC(data.data() + offset, n)) << offset << " " << n;
    }
  }
}

TEST(BaseCRC32, PiecewiseUpdateEqualsOneCall) {
  const Bytes data = SampleMixed(100000);
  std::uint32_t state = gd::CRC32Init();
  // Piece lengths run 1, 4, 13, 40, 121, 364, 93 and so on, never 0, so the loop advances;
  // std::min cuts the last piece at the end of the data.
  for (std::size_t at = 0, piece = 1; at < data.size(); at += piece, piece = piece * 3 % 1000 + 1) {
    state = gd::CRC32Update(state, data.data() + at, std::min(piece, data.size() - at));
  }
  EXPECT_EQ(gd::CRC32Final(state), gd::CRC32(data.data(), data.size()));
}

TEST(BaseCRC32, AgreesWithPythonZlib) {
  gd::test::TempDir dir;
  const Bytes data = SampleMixed(1 << 20);
  WriteFileBytes(dir / "d.bin", data);
  const std::string out = RunPython("import zlib; print(zlib.crc32(open('d.bin','rb').read()))", dir.Path());
  EXPECT_EQ(std::stoul(out), gd::CRC32(data.data(), data.size()));
}

TEST(BaseCRC32, FromStreamReadsTheWholeContent) {
  const Bytes data = SampleText(5000);
  const std::uint32_t expected = gd::CRC32(data.data(), data.size());
  gd::MemoryStream memory(data);
  // The start position must not matter: the checksum also covers the bytes before it.
  memory.Seek(1234, gd::SeekOrigin::Begin);
  EXPECT_EQ(gd::CRC32Final(gd::CRC32UpdateFromStream(gd::CRC32Init(), memory)), expected);
  EXPECT_EQ(memory.Position(), 1234);  // a memory stream is read in place
  PlainStream plain(data);
  plain.Seek(99, gd::SeekOrigin::Begin);
  EXPECT_EQ(gd::CRC32Final(gd::CRC32UpdateFromStream(gd::CRC32Init(), plain)), expected);
}

}  // namespace
