// libFuzzer target: the inflater, in one call (raw and zlib) and streaming
// through its window with input in small pieces.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/Deflate.h"
#include "base/Inflater.h"

namespace {

class PieceSource final : public gd::inflate::Source {
 public:
  // Keeps only the pointer, so the fuzzer's buffer must outlive the source.
  PieceSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t Read(std::uint8_t* buffer, std::size_t count) override {
    // At most 13 bytes a call, so the inflater has to refill in the middle of codes and stored
    // blocks.
    std::size_t n = count < 13 ? count : 13;
    // pos_ never passes size_, so the subtraction cannot wrap; at the end it gives 0, and Read
    // returns 0 from then on.
    if (n > size_ - pos_) n = size_ - pos_;
    for (std::size_t i = 0; i < n; ++i) buffer[i] = data_[pos_ + i];
    pos_ += n;
    return n;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

class CountingSink final : public gd::inflate::Sink {
 public:
  bool Write(const std::uint8_t* data, std::size_t count) override {
    // Reading every byte lets a memory checker notice output that was never set.
    for (std::size_t i = 0; i < count; ++i) sum += data[i];
    return true;
  }
  unsigned sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out;
  gd::DoInflate(data, size, out, false, 1 << 20);
  gd::DoInflate(data, size, out, true, 1 << 20);
  PieceSource source(data, size);
  CountingSink sink;
  gd::inflate::InflateStream(source, sink, 1 << 20);
  return 0;
}
