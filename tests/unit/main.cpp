// Unit tests run inside one Windows process under Wine; the module state is set up as the DLL's
// entry point would, with this program's own copy of the message table.
#include <gtest/gtest.h>
#include "module/module_state.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!InitializeModuleState(GetModuleHandleW(nullptr))) return 2;
  return RUN_ALL_TESTS();
}
