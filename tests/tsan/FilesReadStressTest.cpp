// The record of files read, run under ThreadSanitizer: readers on several
// threads (some reading a document), a thread forgetting the inputs and
// writers asking the record, all at once.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "platform/FilesRead.h"

namespace {

namespace fs = std::filesystem;

TEST(PlatformFilesReadStress, ReadersForgettersAndWritersAtOnce) {
  std::string pattern = (fs::temp_directory_path() / "gdtsan-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  constexpr int kThreads = 4, kFiles = 20, kRounds = 20;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kFiles; ++i) std::ofstream(dir / (std::to_string(t) + "_" + std::to_string(i))) << "x";
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const bool document = t == 0;
        std::optional<gd::platform::DocumentRead> read;
        if (document) read.emplace("a file of the document");
        for (int i = 0; i < kFiles; ++i)
          gd::platform::ReadWholeFile(dir / (std::to_string(t) + "_" + std::to_string(i)));
        gd::platform::NoteFileLookedFor(dir / ("missing" + std::to_string(t)), "looked for");
        if (read) read->Keep();
      }
    });
  }
  threads.emplace_back([] {
    for (int round = 0; round < kRounds * 4; ++round) gd::platform::ForgetInputsRead();
  });
  threads.emplace_back([&] {
    for (int round = 0; round < kRounds; ++round) {
      for (int t = 0; t < kThreads; ++t) {
        try {
          gd::platform::WriteWholeFile(dir / ("out" + std::to_string(t)), "y", 1);
          gd::platform::RefuseFileRead("probe", dir / (std::to_string(t) + "_0"));
        } catch (const gd::platform::EOutputRefused&) {
          // Refused or not depends on the readers' progress; only the
          // record's consistency is under test.
        }
      }
    }
  });
  for (std::thread& thread : threads) thread.join();
  // The document's files outlive every forgetting.
  EXPECT_THROW(gd::platform::RefuseFileRead("probe", dir / "0_0"), gd::platform::EOutputRefused);
  gd::platform::ForgetInputsRead();
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace
