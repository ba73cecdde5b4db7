// COM tests: the built DLL loaded by path and driven only through IClassFactory and IDispatch.
#include <gtest/gtest.h>
#include <objbase.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int result = RUN_ALL_TESTS();
  CoUninitialize();
  return result;
}
