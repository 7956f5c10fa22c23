// The one Deflate decoder (RFC 1951) of the code base. Every entry point is
// bounds-checked: malformed input never makes it read outside its input,
// write outside its output or loop without end, and the output never grows
// beyond the caller's limit. Used by DoInflate (Deflate.h) and the ZIP
// streaming decoders (ZIPStreamDecoders.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gd::inflate {

enum class Status {
  Ok,
  Truncated,       // the input ended inside the stream
  BadData,         // a malformed block, code or distance
  OutputLimit,     // more output than the caller allows
  OutputRejected,  // the sink refused the output
};

// Supplies compressed bytes; Read returns 0 only at the end of the input.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::size_t Read(std::uint8_t* buffer, std::size_t count) = 0;
};

// Receives the decoded bytes in order, in pieces of up to 64 KiB.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool Write(const std::uint8_t* data, std::size_t count) = 0;
};

struct Result {
  Status status = Status::Ok;
  std::uint64_t produced = 0;  // output bytes (also those before a failure)
  std::uint64_t consumed = 0;  // input bytes up to the end of the final block
};

// Decodes one raw Deflate stream from memory. The output vector is resized
// to the decoded length; it grows with the output (starting from sizeHint,
// clamped to the limit) and never beyond maxOutput bytes.
Result InflateToVector(const std::uint8_t* input, std::size_t inputSize, std::vector<std::uint8_t>& output,
                       std::uint64_t maxOutput, std::size_t sizeHint = 0);

// Decodes into a caller's buffer of fixed capacity (OutputLimit when it does
// not hold the whole output).
Result InflateToBuffer(const std::uint8_t* input, std::size_t inputSize, std::uint8_t* output,
                       std::size_t capacity);

// Decodes from a source into a sink through a 32 KiB sliding window; memory
// use does not depend on the stream's length.
Result InflateStream(Source& source, Sink& sink, std::uint64_t maxOutput);

}  // namespace gd::inflate
