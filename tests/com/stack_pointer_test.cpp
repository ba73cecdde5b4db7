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
  for (const char* function : {"FixtureReturnPopping", "FixtureReturnLowered"}) {
    DISPID id = RegisterFixtureExport(holder.object, function, {L"i=ll", L"r=l"});
    for (int round = 0; round < 500; ++round) {
      CallOutcome outcome = CallId(holder.object, id, {I4(40), I4(round)});
      ASSERT_EQ(outcome.hr, S_OK) << function;
      ASSERT_EQ(outcome.Int(), 40 + round) << function;
    }
  }
  // The object still answers after all that.
  EXPECT_EQ(Call(holder.object, L"Bitness").Int(), static_cast<int64_t>(sizeof(void*) * 8));
}
