// Byte streams: the seekable source/destination that archives, compressors
// and project files read and write. A stream has a 64-bit size and position;
// Read and Write move as far as they can and report how far that was, the
// "Buffer" variants insist on the full count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace gd {

// Raised by ReadBuffer/WriteBuffer when fewer bytes move than asked for.
class EStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class SeekOrigin { Begin, Current, End };

class Stream {
 public:
  virtual ~Stream() = default;

  // Returns the number of bytes moved (0 at the end of the data).
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
  // Returns the new position; a position before 0 is refused (the position
  // stays and the old one is returned).
  virtual std::int64_t Seek(std::int64_t offset, SeekOrigin origin) = 0;
  virtual std::int64_t Size();
  virtual void SetSize(std::int64_t size) = 0;

  // Called before a stream receives content that replaces what it holds:
  // streams that can be emptied (memory, files) drop their data and return
  // to position 0; others keep writing at their position.
  virtual void EmptyForRewrite() {}

  std::int64_t Position() { return Seek(0, SeekOrigin::Current); }
  void SetPosition(std::int64_t position) { Seek(position, SeekOrigin::Begin); }

  // Exactly count bytes or EStreamError ("Stream read error"/"Stream write error").
  void ReadBuffer(void* buffer, std::size_t count);
  void WriteBuffer(const void* buffer, std::size_t count);

  // Copies count bytes from source at its position; count 0 copies the whole
  // source from its start. Returns the number of bytes copied, which is less
  // than count when the source ends early; a destination that takes fewer
  // bytes than offered raises EStreamError.
  std::int64_t CopyFrom(Stream& source, std::int64_t count);
};

// A stream over a growable block of memory that it owns.
class MemoryStream final : public Stream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<std::uint8_t> bytes) : data_(std::move(bytes)) {}
  MemoryStream(const void* data, std::size_t size);

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }
  void SetSize(std::int64_t size) override;
  void EmptyForRewrite() override { Clear(); }

  void Clear();
  // The memory block itself; its size is the stream's size. Code that writes
  // into it directly keeps the position meaningful itself.
  std::vector<std::uint8_t>& Bytes() { return data_; }
  const std::vector<std::uint8_t>& Bytes() const { return data_; }
  std::uint8_t* Memory() { return data_.data(); }
  const std::uint8_t* Memory() const { return data_.data(); }
  std::string ToString() const { return std::string(data_.begin(), data_.end()); }

 private:
  std::vector<std::uint8_t> data_;
  std::size_t pos_ = 0;
};

}  // namespace gd
