// A fixture for tests that fill the process-wide project: every test starts
// from fresh globals and leaves fresh globals behind.
#pragma once

#include <gtest/gtest.h>

#include "project/Globals.h"

namespace gd::test {

class FreshProjectGlobals : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }

 private:
  static void Reset() {
    gd::ProjectGlobalsDone();
    gd::ProjectGlobalsInit();
  }
};

}  // namespace gd::test
