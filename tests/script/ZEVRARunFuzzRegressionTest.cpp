// The inputs kept from fuzzing the script run time (tests/script/fuzz/
// run-corpus: crashes, hangs and blow-ups once found, each named after what
// it showed), replayed through the fuzz target's own harness: each must end
// with a value or an engine error within its bounds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/script/fuzz/RunFuzzInput.h"
#include "tests/support/TestSupport.h"

TEST(ZEVRARunFuzz, RegressionInputs) {
  const auto dir = gd::test::SourceDir() / "tests" / "script" / "fuzz" / "run-corpus";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    SCOPED_TRACE(entry.path().filename().string());
    gd::script::fuzz::RunScriptInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 2000);
    ++files;
  }
  EXPECT_GE(files, 1);
}
