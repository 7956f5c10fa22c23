/*
 * Builds the full-count and copy operations of a stream on top of its virtual Read, Write and
 * Seek, and implements the stream kept in memory. The loops treat a return of 0 as the end of
 * progress: ReadBuffer and WriteBuffer throw, while CopyFrom stops reading. In the memory stream
 * the position may lie past the end of the data, so Read and Write both handle that case.
 */
#include "base/Stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace gd {

// Finds the end by seeking there, then puts the old position back.
std::int64_t Stream::Size() {
  const std::int64_t position = Position();
  const std::int64_t size = Seek(0, SeekOrigin::End);
  Seek(position, SeekOrigin::Begin);
  return size;
}

void Stream::ReadBuffer(void* buffer, std::size_t count) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  while (count > 0) {
    const std::size_t n = Read(p, count);
    // Bytes read before the throw stay in the buffer, and the stream has moved past them.
    if (n == 0) throw EStreamError("Stream read error");
    p += n;
    count -= n;
  }
}

void Stream::WriteBuffer(const void* buffer, std::size_t count) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  while (count > 0) {
    const std::size_t n = Write(p, count);
    if (n == 0) throw EStreamError("Stream write error");
    p += n;
    count -= n;
  }
}

std::int64_t Stream::CopyFrom(Stream& source, std::int64_t count) {
  if (count == 0) {
    source.Seek(0, SeekOrigin::Begin);
    count = std::numeric_limits<std::int64_t>::max();
  }
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(count, 65536)));
  std::int64_t copied = 0;
  while (copied < count) {
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(count - copied, static_cast<std::int64_t>(buffer.size())));
    const std::size_t n = source.Read(buffer.data(), want);
    if (n == 0) break;
    WriteBuffer(buffer.data(), n);
    copied += static_cast<std::int64_t>(n);
  }
  return copied;
}

MemoryStream::MemoryStream(const void* data, std::size_t size)
    : data_(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size) {}

std::size_t MemoryStream::Read(void* buffer, std::size_t count) {
  // This test also keeps data_.size() - pos_ below from wrapping around.
  if (pos_ >= data_.size()) return 0;
  const std::size_t n = std::min(count, data_.size() - pos_);
  std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

std::size_t MemoryStream::Write(const void* buffer, std::size_t count) {
  if (count == 0) return 0;
  if (pos_ + count > data_.size()) {
    if (pos_ + count > data_.capacity()) {
      // Growth by half keeps many small writes cheap: capacity 100 grows to 150 for 101 bytes, but
      // straight to 400 for 400.
      data_.reserve(std::max(pos_ + count, data_.capacity() + data_.capacity() / 2));
    }
    // When pos_ lies past the old end, resize fills the gap with zeros.
    data_.resize(pos_ + count);
  }
  std::memcpy(data_.data() + pos_, buffer, count);
  pos_ += count;
  return count;
}

std::int64_t MemoryStream::Seek(std::int64_t offset, SeekOrigin origin) {
  std::int64_t base = 0;
  if (origin == SeekOrigin::Current) base = static_cast<std::int64_t>(pos_);
  if (origin == SeekOrigin::End) base = static_cast<std::int64_t>(data_.size());
  // The upper limit is tested as max - base because base + offset could overflow.
  if ((offset < 0 && base + offset < 0) ||
      (offset > 0 && offset > std::numeric_limits<std::int64_t>::max() - base)) {
    return static_cast<std::int64_t>(pos_);
  }
  pos_ = static_cast<std::size_t>(base + offset);
  return base + offset;
}

void MemoryStream::SetSize(std::int64_t size) {
  if (size < 0) size = 0;
  data_.resize(static_cast<std::size_t>(size));
  if (pos_ > data_.size()) pos_ = data_.size();
}

void MemoryStream::Clear() {
  data_.clear();
  data_.shrink_to_fit();
  pos_ = 0;
}

}  // namespace gd
