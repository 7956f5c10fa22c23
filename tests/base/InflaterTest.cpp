/*
 * Tests the two lower-level inflate entry points: InflateStream, which pulls from a Source and
 * pushes to a Sink, and InflateToBuffer, which works on memory. Both must give the same bytes,
 * stop at the end of the deflate stream and report why they failed. TrickleSource makes input
 * arrive in small pieces, and VectorSink collects output or refuses it past a set size.
 */
#include "base/Inflater.h"

#include <gtest/gtest.h>

#include "base/Deflate.h"
#include "tests/base/CompressionTestData.h"

namespace {

using namespace gd::test;

// Hands out the input in pieces of 1 to 7 bytes, to cross every buffer edge.
class TrickleSource final : public gd::inflate::Source {
 public:
  explicit TrickleSource(const Bytes& data) : data_(data) {}
  std::size_t Read(std::uint8_t* buffer, std::size_t count) override {
    // From position 0, with room for 4 bytes or more, the pieces are 1, 2, 4 and then 1 again. At
    // the end of the data n is 0, which signals the end of input.
    const std::size_t n = std::min({count, data_.size() - pos_, 1 + pos_ % 7});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buffer);
    pos_ += n;
    return n;
  }

 private:
  // A reference, so the vector must outlive the source.
  const Bytes& data_;
  std::size_t pos_ = 0;
};

class VectorSink final : public gd::inflate::Sink {
 public:
  bool Write(const std::uint8_t* data, std::size_t count) override {
    // A piece that would pass the threshold is refused whole; nothing of it is stored.
    if (out.size() + count > refuseAfter) return false;
    out.insert(out.end(), data, data + count);
    return true;
  }
  Bytes out;
  std::size_t refuseAfter = SIZE_MAX;
};

TEST(BaseInflater, StreamingThroughTheWindowMatchesOneCall) {
  const Bytes data = SampleMixed(400000);
  for (int level : {0, 1, 3}) {
    Bytes packed;
    ASSERT_TRUE(gd::DoDeflate(data.data(), data.size(), packed, level, false));
    // Taken before the trailer is appended, to compare with consumed later.
    const std::size_t streamSize = packed.size();
    const Bytes trailer = ToBytes("TRAILER");
    packed.insert(packed.end(), trailer.begin(), trailer.end());
    TrickleSource source(packed);
    VectorSink sink;
    const gd::inflate::Result r = gd::inflate::InflateStream(source, sink, data.size());
    ASSERT_EQ(r.status, gd::inflate::Status::Ok) << level;
    EXPECT_EQ(sink.out, data);
    EXPECT_EQ(r.produced, data.size());
    EXPECT_EQ(r.consumed, streamSize);  // the trailer is not part of the stream

    Bytes direct(data.size());
    const gd::inflate::Result d = gd::inflate::InflateToBuffer(packed.data(), packed.size(), direct.data(), direct.size());
    EXPECT_EQ(d.status, gd::inflate::Status::Ok);
    EXPECT_EQ(d.consumed, streamSize);
    EXPECT_EQ(direct, data);
  }
}

TEST(BaseInflater, LimitsAndRefusals) {
  const Bytes data = SampleText(100000);
  Bytes packed;
  ASSERT_TRUE(gd::DoDeflate(data.data(), data.size(), packed, 3, false));
  {
    TrickleSource source(packed);
    VectorSink sink;
    const auto r = gd::inflate::InflateStream(source, sink, data.size() - 1);
    EXPECT_EQ(r.status, gd::inflate::Status::OutputLimit);
    // Output delivered before the limit was hit may remain in the sink, so the test asks just that
    // it is incomplete.
    EXPECT_LT(sink.out.size(), data.size());
  }
  {
    TrickleSource source(packed);
    VectorSink sink;
    sink.refuseAfter = 1000;
    EXPECT_EQ(gd::inflate::InflateStream(source, sink, data.size()).status, gd::inflate::Status::OutputRejected);
  }
  Bytes small(data.size() - 1);
  EXPECT_EQ(gd::inflate::InflateToBuffer(packed.data(), packed.size(), small.data(), small.size()).status,
            gd::inflate::Status::OutputLimit);
  Bytes enough(data.size());
  // The buffer is large enough here, so the missing last byte is the sole cause of failure.
  EXPECT_EQ(gd::inflate::InflateToBuffer(packed.data(), packed.size() - 1, enough.data(), enough.size()).status,
            gd::inflate::Status::Truncated);
}

}  // namespace
