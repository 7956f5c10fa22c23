/*
 * Checks that functions bound from the C library at run time can be called, and that a failed load
 * or lookup names what was missing. TestLibC binds its members from one list; FailureOf turns an
 * exception into text to search.
 */
#include "platform/SharedLibrary.h"

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

namespace {

using gd::platform::ESharedLibrary;
using gd::platform::SharedLibrary;

// Each name becomes both a member and its binding, so a new function is added here only.
#define GD_TEST_LIBC_ENTRY_POINTS(X) X(strlen) X(getpid)

struct TestLibC {
  GD_TEST_LIBC_ENTRY_POINTS(GD_ENTRY_POINT_MEMBER)
  explicit TestLibC(const SharedLibrary& library) { GD_TEST_LIBC_ENTRY_POINTS(GD_ENTRY_POINT_BIND) }
};

// The fallback text matches none of the expected messages, so an attempt that does not throw fails
// the test.
std::string FailureOf(void (*attempt)()) {
  try {
    attempt();
  } catch (const ESharedLibrary& e) {
    return e.what();
  }
  return "no exception";
}

TEST(PlatformSharedLibrary, EntryPointTableCallsTheLibrary) {
  const TestLibC libc(SharedLibrary::OpenForProcess("libc.so.6", "the C library"));
  EXPECT_EQ(libc.strlen("four"), 4u);
  EXPECT_EQ(libc.getpid(), ::getpid());
}

TEST(PlatformSharedLibrary, MissingLibraryOrEntryPointIsNamed) {
  struct Case {
    void (*attempt)();
    std::string message;  // a part of it: dlerror may name the library by its path
  };
  const Case cases[] = {
      {[] { SharedLibrary::OpenForProcess("libgd-test-missing.so.7", "the test library"); },
       "cannot load the test library: libgd-test-missing.so.7: cannot open shared object file: No such file or directory"},
      {[] {
         std::size_t (*fn)(const char*) = nullptr;
         SharedLibrary::OpenForProcess("libc.so.6", "the C library").Bind(fn, "gd_test_no_such_function");
       },
       "libc.so.6: undefined symbol: gd_test_no_such_function"},
  };
  for (const Case& c : cases) EXPECT_NE(FailureOf(c.attempt).find(c.message), std::string::npos) << c.message;
}

}  // namespace
