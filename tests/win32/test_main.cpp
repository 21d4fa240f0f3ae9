// The window tests' entry. The program never returns from its entry while a check's thread may
// still be ending: it ends with TerminateProcess. The tests end the same way once every test has
// run, so that a check's worker that outlives its window (a test closes the window during a
// check) is never still ending while the runtime runs the process's exit.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/windows_api.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::fflush(nullptr);
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(result));
  return result;
}
