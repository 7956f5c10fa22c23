// Crash report text for exceptions that end a run: the exception's class and
// message and the stack at the place where it was thrown.
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace gd::platform {

// Code addresses of the stack at the most recent throw on this thread,
// innermost first (empty when nothing was thrown yet).
std::vector<void*> LastThrowStack();

// One line of text for a code address: address, function and module.
std::string DescribeAddress(void* address);

// Class name of an exception object without its namespaces ("EReadError").
std::string ExceptionClassName(const std::exception& e);

// Builds the report:
//   "Program exception! " CR LF "Stack trace:" CR LF CR LF
//   ["Exception class: " name CR LF "Message: " message CR LF]
//   the raising address, then CR LF + one line per frame; no final line end.
// The class and message lines appear only when `e` is given.
void FormatExceptionReport(std::string& text, const std::exception* e);

// Shows `text` in an error message box captioned `caption`; without a
// display it goes to standard error.
void ShowErrorMessage(const std::string& caption, const std::string& text);

}  // namespace gd::platform
