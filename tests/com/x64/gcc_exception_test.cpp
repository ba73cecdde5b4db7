// 64-bit GCC raises its C++ exceptions as Windows exceptions: the guard of calls catches one thrown
// through a destructor, and GCC's runtime runs the destructor on the way out to the guarded call.
// (32-bit GCC unwinds by its own tables and ends in terminate when nothing of its own catches.)
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "com/com_client.h"
#include "fixtures/fixture_records.h"

using namespace comtest;

TEST(GccException, ThrownThroughADestructorFailsTheCallAndRunsTheDestructor) {
  auto* cleanups = fixture::Data<volatile LONG>("FixtureThrowCleanups");
  ASSERT_NE(cleanups, nullptr);
  IDispatch* object = CreateObject();
  ASSERT_NE(object, nullptr);
  RegisterFixture(object, L"FixtureThrowCpp", L"Throw", {L"i=l", L"r=l"});
  const LONG before = *cleanups;
  for (int round = 0; round < 2; ++round) {
    std::vector<VARIANT> args = {I4(1)};
    CallOutcome outcome = Call(object, L"Throw", args);
    EXPECT_EQ(outcome.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(outcome.excep.wCode, 1039);
    EXPECT_EQ(outcome.Description(), std::wstring(L"Exception 0x20474343 (C++ exception) in Throw"));
  }
  std::vector<VARIANT> args = {I4(1)};
  // 0x20474343 is no error code: HRESULT_FROM_NT of it is given the error bit.
  EXPECT_EQ(Call(object, L"Throw", args, false).hr, static_cast<HRESULT>(0xB0474343));
  EXPECT_EQ(*cleanups - before, 3) << "each throw unwinds through one destructor";
  std::vector<VARIANT> none = {I4(-1)};
  CallOutcome returned = Call(object, L"Throw", none);
  ASSERT_EQ(returned.hr, S_OK);
  EXPECT_EQ(returned.Int(), -1);
  EXPECT_EQ(object->Release(), 0u);
}
