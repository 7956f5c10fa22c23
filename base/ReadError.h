// The error of a read that runs past the end of its data or meets contents
// that cannot be what the reader expects.
#pragma once

#include <stdexcept>

namespace gd {

class EReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The message of a read past the end of a stream.
inline constexpr const char* kStreamReadError = "Stream read error";

}  // namespace gd
