// Callees that return with the stack pointer elsewhere than the convention puts it (popping their
// parameters, or leaving it lower): the call restores it, in either build.
#include <gtest/gtest.h>
#include "com/call_support.h"
#include "com/callback_support.h"

using namespace comtest;
using calltest::RegisterFixtureExport;

TEST(StackPointer, CalleesThatMoveTheStackPointerLeaveInvokeUnharmed) {
  ObjectHolder holder;
  ASSERT_NE(holder.object, nullptr);
  // In a 32-bit process the call also sees that such a callee removed neither none nor the 8
  // declared bytes, and fails with 1041; in a 64-bit one the caller owns the stack.
  struct Callee {
    const char* function;
    const wchar_t* unbalanced;
  };
  const Callee callees[] = {
      {"FixtureReturnPopping", L"The function removed 24 bytes of parameters; its letters declare 8"},
      {"FixtureReturnLowered", L"The function removed -80 bytes of parameters; its letters declare 8"},
  };
  for (const Callee& callee : callees) {
    DISPID id = RegisterFixtureExport(holder.object, callee.function, {L"i=ll", L"r=l"});
    for (int round = 0; round < 500; ++round) {
      CallOutcome outcome = CallId(holder.object, id, {I4(40), I4(round)});
      if (sizeof(void*) == 8) {
        ASSERT_EQ(outcome.hr, S_OK) << callee.function;
        ASSERT_EQ(outcome.Int(), 40 + round) << callee.function;
      } else {
        ASSERT_EQ(outcome.hr, DISP_E_EXCEPTION) << callee.function;
        ASSERT_EQ(outcome.excep.wCode, 1041) << callee.function;
        ASSERT_EQ(outcome.Description(), std::wstring(callee.unbalanced)) << callee.function;
      }
    }
  }
  // The object still answers after all that.
  EXPECT_EQ(Call(holder.object, L"Bitness").Int(), static_cast<int64_t>(sizeof(void*) * 8));
}
