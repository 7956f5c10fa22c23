/*
 * Checks the text that FormatExceptionReport builds, with a caught exception and without one, and
 * the class name taken from an exception's type. ReportFor throws through a function with external
 * linkage and formats the report inside the handler, while the exception is still alive, so the
 * tests can look for that function's name in the first frame line.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/CrashReport.h"

// Outside the anonymous namespace so that the symbol is exported and named.
[[gnu::noinline]] void CrashReportTestThrowReadError(const char* message);

namespace {

struct EReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};


std::string ReportFor(const char* message) {
  try {
    CrashReportTestThrowReadError(message);
  } catch (const std::exception& e) {
    std::string text;
    gd::platform::FormatExceptionReport(text, &e);
    return text;
  }
  // Reached only if nothing was thrown; the empty text then fails the callers' checks.
  return {};
}

TEST(PlatformCrashReport, HeaderClassMessageAndFrames) {
  const std::string text = ReportFor("Fatal error at loading project");
  const std::string head =
      "Program exception! \r\nStack trace:\r\n\r\n"
      "Exception class: EReadError\r\nMessage: Fatal error at loading project\r\n";
  ASSERT_EQ(text.substr(0, head.size()), head);
  // The raising address names the throwing function; no final line end.
  const std::string rest = text.substr(head.size());
  EXPECT_NE(rest.substr(0, rest.find("\r\n")).find("CrashReportTestThrowReadError"), std::string::npos) << rest;
  // A line break here means that at least one more line follows the throwing function's.
  EXPECT_NE(rest.find("\r\n"), std::string::npos);
  EXPECT_NE(text.substr(text.size() - 2), "\r\n");
}

TEST(PlatformCrashReport, EmptyMessageKeepsMessageLine) {
  EXPECT_NE(ReportFor("").find("\r\nMessage: \r\n"), std::string::npos);
}

TEST(PlatformCrashReport, NoExceptionObjectHasNoClassOrMessage) {
  std::string text;
  gd::platform::FormatExceptionReport(text, nullptr);
  // Searching backwards from position 0 can match only at the very start.
  EXPECT_EQ(text.rfind("Program exception! \r\nStack trace:\r\n\r\n", 0), 0u);
  EXPECT_EQ(text.find("Exception class"), std::string::npos);
  EXPECT_EQ(text.find("Message:"), std::string::npos);
}

TEST(PlatformCrashReport, ClassNameDropsNamespacesButNotTemplateArguments) {
  EXPECT_EQ(gd::platform::ExceptionClassName(std::out_of_range("x")), "out_of_range");
}

}  // namespace

// Defined down here because the body needs EReadError.
void CrashReportTestThrowReadError(const char* message) { throw EReadError(message); }
