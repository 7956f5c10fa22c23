/*
 * Builds the text of a failed system call from the call, an optional subject and strerror's
 * description, and keeps the number for Code().
 */
#include "platform/SystemError.h"

#include <cerrno>
#include <cstring>

namespace gd::platform {

namespace {
std::string Compose(std::string_view call, std::string_view subject, int err) {
  std::string text(call);
  if (!subject.empty()) {
    text += ": ";
    text += subject;
  }
  text += ": ";
  text += std::strerror(err);
  return text;
}
}  // namespace

ESystemError::ESystemError(std::string_view call, std::string_view subject, int err)
    : std::runtime_error(Compose(call, subject, err)), code_(err) {}

void ThrowErrno(std::string_view call, std::string_view subject) {
  // errno is copied into the argument before Compose allocates, which could change it.
  throw ESystemError(call, subject, errno);
}

}  // namespace gd::platform
