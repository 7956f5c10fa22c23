// Run-time loading of shared libraries (dlopen), for optional back ends, the
// editor module, and the system libraries that only some commands need.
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
  // Opens a system library for the rest of the process (as TryOpen with
  // `keepLoaded`); throws ESharedLibrary "cannot load <what>: <dlerror>".
  static SharedLibrary OpenForProcess(const char* soname, const char* what);

  bool IsOpen() const { return handle_ != nullptr; }
  // Address of `name`, or null when the library has no such symbol.
  void* Symbol(const char* name) const;
  // Address of `name`; throws ESharedLibrary when it is missing.
  void* RequireSymbol(const char* name) const;

  template <typename Fn>
  Fn Get(const char* name) const { return reinterpret_cast<Fn>(Symbol(name)); }
  // Sets `fn` to the entry point `name`; throws ESharedLibrary when missing.
  template <typename Fn>
  void Bind(Fn& fn, const char* name) const { fn = reinterpret_cast<Fn>(RequireSymbol(name)); }

 private:
  void* handle_ = nullptr;
};

}  // namespace gd::platform

// Entry-point tables of the system libraries that only some commands need
// (the window system and sound, the HTTP server). Linking them would map
// them, and the dozens of libraries they pull in, into every process before
// main: a command that never opens a window would still pay their pages and
// relocations. Such a library is opened the first time a command uses it,
// through a table listing its functions in an X macro:
//
//   #define GD_FOO_ENTRY_POINTS(X) X(foo_open) X(foo_close)
//   struct FooLibrary {
//     GD_FOO_ENTRY_POINTS(GD_ENTRY_POINT_MEMBER)
//     explicit FooLibrary(const SharedLibrary& library) { GD_FOO_ENTRY_POINTS(GD_ENTRY_POINT_BIND) }
//   };
//
// Each member has the name and type the library's own header declares, so a
// call reads `foo.foo_open(...)` and is checked against that header; the
// build links no such library, so a direct call fails to link.
#define GD_ENTRY_POINT_MEMBER(name) decltype(&::name) name = nullptr;
#define GD_ENTRY_POINT_BIND(name) library.Bind(name, #name);
