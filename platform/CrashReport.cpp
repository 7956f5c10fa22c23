/*
 * Turns the stack recorded at a throw and the exception's type into report text, and shows such
 * text in a message box or on stderr. FormatExceptionReport takes its frames from LastThrowStack
 * and passes each through DescribeAddress, which shares Demangle with ExceptionClassName. The
 * record belongs to the thread's most recent throw, so build the report on the throwing thread
 * before anything else throws there.
 */
#include "platform/CrashReport.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "platform/SDLLibrary.h"
#include "platform/ThrowHook.h"

namespace gd::platform {

std::vector<void*> LastThrowStack() {
  const auto& stack = detail::ThrowStack();
  return {stack.frames, stack.frames + stack.count};
}

namespace {
std::string Demangle(const char* name) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence free as the deleter.
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                             std::free);
  // A name that is not a mangled C++ name, such as "main", comes back unchanged.
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}
}  // namespace

std::string DescribeAddress(void* address) {
  char head[32];
  std::snprintf(head, sizeof head, "  $%016llx", static_cast<unsigned long long>(
                                                     reinterpret_cast<std::uintptr_t>(address)));
  std::string line = head;
  Dl_info info{};
  if (dladdr(address, &info) != 0) {
    // dladdr can find the module but no symbol; the line then carries just address and module.
    if (info.dli_sname != nullptr) {
      char off[32];
      // Distance into the symbol: address 0x1234 in a function starting at 0x1200 gives "+0x34".
      std::snprintf(off, sizeof off, "+0x%llx",
                    static_cast<unsigned long long>(static_cast<const char*>(address) -
                                                    static_cast<const char*>(info.dli_saddr)));
      line += "  ";
      line += Demangle(info.dli_sname);
      line += off;
    }
    if (info.dli_fname != nullptr) {
      std::string module = info.dli_fname;
      const auto slash = module.rfind('/');
      if (slash != std::string::npos) module.erase(0, slash + 1);
      line += ",  ";
      line += module;
    }
  }
  return line;
}

std::string ExceptionClassName(const std::exception& e) {
  // typeid through the reference yields the dynamic class, not std::exception.
  std::string name = Demangle(typeid(e).name());
  // Strip namespaces, but not the "::" inside template arguments.
  std::size_t depth = 0, cut = 0;
  // "a::B<c::D>" sets cut to 3 and ignores the inner "::" at depth 1, giving "B<c::D>".
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '<') ++depth;
    else if (name[i] == '>' && depth > 0) --depth;
    else if (depth == 0 && name[i] == ':' && i + 1 < name.size() && name[i + 1] == ':') cut = i + 2;
  }
  return name.substr(cut);
}

void FormatExceptionReport(std::string& text, const std::exception* e) {
  text = "Program exception! \r\nStack trace:\r\n\r\n";
  if (e != nullptr) {
    text += "Exception class: ";
    text += ExceptionClassName(*e);
    text += "\r\nMessage: ";
    text += e->what();
    text += "\r\n";
  }
  const auto stack = LastThrowStack();
  if (stack.empty()) {
    // With no recorded throw, a zero address stands in the raising address's place.
    text += DescribeAddress(nullptr);
    return;
  }
  // The raising address, then the callers, innermost first.
  text += DescribeAddress(stack.front());
  for (std::size_t i = 1; i < stack.size(); ++i) {
    void* frame = stack[i];
    text += "\r\n";
    text += DescribeAddress(frame);
  }
}

void ShowErrorMessage(const std::string& caption, const std::string& text) {
  // SDL needs a video driver for the box; without one, or without SDL, the
  // text goes to stderr.
  try {
    // Zero means the box was shown; any other result falls through to stderr.
    if (SDLLibrary::Get().SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption.c_str(), text.c_str(), nullptr) == 0)
      return;
  } catch (const ESharedLibrary&) {
  }
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

}  // namespace gd::platform
