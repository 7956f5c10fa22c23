// Failures of operating-system calls, named after the call that failed.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace gd::platform {

class ESystemError : public std::runtime_error {
 public:
  ESystemError(std::string_view call, std::string_view subject, int err);
  int Code() const { return code_; }

 private:
  int code_;
};

// Throws ESystemError("open: /path: No such file or directory") using errno.
[[noreturn]] void ThrowErrno(std::string_view call, std::string_view subject = {});

}  // namespace gd::platform
