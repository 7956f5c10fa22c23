// Process entry: one executable is the editor and the standalone player.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/StartUp.h"
#include "editor/EditorEntry.h"
#include "platform/ExecutableImage.h"
#include "platform/Files.h"
#include "platform/MarkerBlock.h"
#include "platform/SharedLibrary.h"
#include "project/Globals.h"
#include "runtime/UnitStandalonePlayer.h"

namespace gd {
namespace {

// Lives until the process ends; DemoData points into it.
std::vector<std::uint8_t> g_demoBlob;

[[noreturn]] void OnTerminate() {
  std::exception_ptr current = std::current_exception();
  if (current) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      ReportUnhandledException(&e);
    } catch (...) {
      ReportUnhandledException(nullptr);
    }
  } else {
    ReportUnhandledException(nullptr);
  }
  std::_Exit(kExitUnhandledException);
}

int RunEditor(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  const TCommandLineCheck check = CheckCommandLine(args);
  if (check.help) {
    std::fputs(kCommandLineUsage, stdout);
    return kExitOk;
  }
  if (!check.fault.empty()) {
    std::fprintf(stderr, "glimmerdock: %s\n%s", check.fault.c_str(), kCommandLineUsage);
    return kExitUsage;
  }
  ParseCommandLine(args);

  const auto module = platform::ExecutablePath().parent_path() / kEditorModuleFileName;
  platform::SharedLibrary editor(module.string());
  auto run = reinterpret_cast<EditorRunFn>(editor.RequireSymbol(kEditorRunSymbol));

  MusicDataStream = std::make_unique<TMemoryStream>();
  MusicModuleStream = std::make_unique<TMemoryStream>();
  struct FreeStreams {
    ~FreeStreams() {
      MusicDataStream.reset();
      MusicModuleStream.reset();
    }
  } freeStreams;
  return run(argc, argv);
}

int Run(int argc, char** argv) {
  // Number text is locale-independent throughout; keep the C library's too.
  std::setlocale(LC_NUMERIC, "C");

  TDemoSource demo = FindDemoData(platform::ReadOwnSection(kDemoSectionName), kTestDemoFileName);
  if (demo.demoMode) {
    g_demoBlob = std::move(demo.bytes);
    DemoData = g_demoBlob.empty() ? nullptr : g_demoBlob.data();
    DemoSize = static_cast<std::int64_t>(g_demoBlob.size());
    if (DemoData != nullptr && DemoSize > 0) RunStandalonePlayer();
    return kExitOk;
  }

  // The editor start-up is framed so that the executable export can erase
  // it: in an exported demo the flag stays clear and no editor is opened.
  static volatile unsigned char applicationCode = 0;
  GD_MARKED_FLAG_BLOCK(GD_MARKER_APPLICATIONCODE, applicationCode);
  if (applicationCode == 0) return kExitOk;
  return RunEditor(argc, argv);
}

}  // namespace
}  // namespace gd

int main(int argc, char** argv) {
  std::set_terminate(gd::OnTerminate);
  try {
    return gd::Run(argc, argv);
  } catch (const std::exception& e) {
    gd::ReportUnhandledException(&e);
  } catch (...) {
    gd::ReportUnhandledException(nullptr);
  }
  return gd::kExitUnhandledException;
}
