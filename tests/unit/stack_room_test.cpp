// The stack limits the room checks read: the system's function where it exists, and the fallback
// for systems without it, which must give the same low limit on any thread.
#include <gtest/gtest.h>
#include <thread>
#include "object/stack_room.h"

namespace {

// The system's own function (this build declares nothing newer than Windows 7).
StackLimitsFunction SystemStackLimits() {
  return reinterpret_cast<StackLimitsFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetCurrentThreadStackLimits")));
}

// What the system says, next to what the fallback finds, on the calling thread.
void ExpectFallbackAgrees() {
  ULONG_PTR low = 0, high = 0, foundLow = 0, foundHigh = 0;
  SystemStackLimits()(&low, &high);
  StackLimitsByQuery(&foundLow, &foundHigh);
  EXPECT_EQ(foundLow, low);
  EXPECT_EQ(foundHigh, high);
}

// The room check against the room measured here, through the limits function given.
void ExpectRoomCheck(StackLimitsFunction limits) {
  StackLimitsFunction kept = g_module.stackLimits;
  g_module.stackLimits = limits;
  ULONG_PTR low = 0, high = 0;
  SystemStackLimits()(&low, &high);
  const uintptr_t room = CurrentStackPointer() - low;
  EXPECT_TRUE(StackRoomLeft(room - 4096));
  EXPECT_FALSE(StackRoomLeft(room + 4096));
  g_module.stackLimits = kept;
}

DWORD WINAPI FallbackOnThisThread(void*) {
  ExpectFallbackAgrees();
  return 0;
}

}  // namespace

TEST(StackRoom, TheSystemsFunctionIsFoundAtLoad) {
  ASSERT_NE(SystemStackLimits(), nullptr);
  EXPECT_EQ(g_module.stackLimits, SystemStackLimits());
}

TEST(StackRoom, FallbackFindsTheSameLimitsOnEveryThread) {
  ExpectFallbackAgrees();
  std::thread other(ExpectFallbackAgrees);
  other.join();
  // A thread with a stack of its own size: the limits are those of its reservation.
  HANDLE small = CreateThread(nullptr, 256 * 1024, FallbackOnThisThread, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION,
                              nullptr);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(WaitForSingleObject(small, 30000), WAIT_OBJECT_0);
  CloseHandle(small);
}

TEST(StackRoom, RoomIsMeasuredDownToTheLowLimit) {
  ExpectRoomCheck(g_module.stackLimits);
  ExpectRoomCheck(StackLimitsByQuery);
}
