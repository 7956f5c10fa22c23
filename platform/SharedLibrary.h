// Run-time loading of shared libraries (dlopen), for optional back ends and
// the editor module.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace gd::platform {

class ESharedLibrary : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SharedLibrary {
 public:
  SharedLibrary() = default;
  // Throws ESharedLibrary with dlerror's text when the library cannot be opened.
  explicit SharedLibrary(const std::string& nameOrPath);
  ~SharedLibrary();
  SharedLibrary(SharedLibrary&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Opens the library or returns an empty object (no exception). With
  // `keepLoaded` the code stays mapped after the object closes it
  // (RTLD_NODELETE): for libraries whose threads or exit handlers may
  // outlive the handle.
  static SharedLibrary TryOpen(const std::string& nameOrPath, bool keepLoaded = false);

  bool IsOpen() const { return handle_ != nullptr; }
  // Address of `name`, or null when the library has no such symbol.
  void* Symbol(const char* name) const;
  // Address of `name`; throws ESharedLibrary when it is missing.
  void* RequireSymbol(const char* name) const;

  template <typename Fn>
  Fn Get(const char* name) const { return reinterpret_cast<Fn>(Symbol(name)); }

 private:
  void* handle_ = nullptr;
};

}  // namespace gd::platform
