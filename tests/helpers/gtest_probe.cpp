// A GoogleTest program whose outcome its first argument picks, for the test of tests/gtest-run:
// pass, skip, fail, crash (a fault), quit (the process ends with status 0 in mid-run), exit3 (every
// test passes, then the program exits with 3).
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>

namespace {
const char* g_mode = "pass";
bool Mode(const char* name) { return strcmp(g_mode, name) == 0; }
}  // namespace

TEST(Probe, Passes) { EXPECT_STREQ("probe", "probe"); }

TEST(Probe, FollowsTheMode) {
  if (Mode("crash")) *static_cast<volatile int*>(nullptr) = 1;
  if (Mode("quit")) ExitProcess(0);
  if (Mode("skip")) GTEST_SKIP() << "asked to skip";
  if (Mode("fail")) ADD_FAILURE() << "asked to fail";
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc > 1) g_mode = argv[1];
  int result = RUN_ALL_TESTS();
  return Mode("exit3") ? 3 : result;
}
