// The trampoline on its own: where slots land, what the callee may do to the stack and the flags,
// both result registers, variable argument lists, and stack walks through it.
#include <gtest/gtest.h>
#include <windows.h>
#include <stdio.h>
#include <vector>
#include "convert/call_native.h"
#include "fixtures/fixture_records.h"

using fixture::DoubleBits;
using fixture::FloatBits;

namespace {

// Pads the slots to a full argument area, calls the export and returns both result registers. A
// missing export or a reported fault fails the test, but only as EXPECT: the ASSERT macros need a
// function returning void. The slots come by value, so the padding never reaches the caller's
// vector.
NativeResult Call(const char* function, std::vector<Slot> slots) {
  void* entry = fixture::Export(function);
  EXPECT_NE(entry, nullptr) << function;
  // The rounded count is even and at least four: {5} goes out as 5, 0, 0, 0, and five slots take
  // at least six.
  uint32_t count = ArgumentAreaSlots(static_cast<uint32_t>(slots.size()));
  slots.resize(count, 0);
  // Marker values, so that a result the trampoline failed to store does not pass for a plausible
  // zero.
  NativeResult result = {0xDEAD, 0xBEEF};
  NativeFault fault;
  EXPECT_FALSE(CallNative(entry, slots.data(), count, &result, &fault));
  return result;
}

TEST(CallNative, FirstFourSlotsReachBothRegistersAndTheRestTheStack) {
  fixture::RegisterRecord* record = fixture::Registers();
  ASSERT_NE(record, nullptr);
  const wchar_t* text = L"sixth";
  // Six different bit patterns, so a swapped, truncated or converted slot shows up. The first has
  // its upper half clear and must arrive without sign extension.
  std::vector<Slot> area = {0xFFFFFFFBu, DoubleBits(1.25), 0x1122334455667788ull, FloatBits(-3.5f),
                            reinterpret_cast<Slot>(text), 0xFEDCBA9876543210ull};
  uint64_t callsBefore = record->calls;
  NativeResult result = Call("FixtureRecordRegisters", area);
  EXPECT_EQ(record->calls, callsBefore + 1);
  // The callee returns its own call counter, which ties the record read below to this very call.
  EXPECT_EQ(result.integer, record->calls);
  EXPECT_EQ(record->stackAtCall % 16, 0u);
  EXPECT_EQ(record->rcx, area[0]);
  EXPECT_EQ(record->rdx, area[1]);
  EXPECT_EQ(record->r8, area[2]);
  EXPECT_EQ(record->r9, area[3]);
  // The trampoline gets no parameter types, so it loads the first four slots into both register
  // sets. The comparison is of raw bits: an integer slot must reach its XMM register unconverted.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(record->xmm[k], area[k]) << "XMM" << k;
  // The home area holds slots 0-3, the fifth and sixth parameters lie at +32 and +40.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(record->slots[k], area[k]) << "slot " << k;
}

TEST(CallNative, AreasOfEveryShapeAreCopiedWhole) {
  fixture::RegisterRecord* record = fixture::Registers();
  // 0 and 1 test the minimum of four slots, which the callee may use as its home area even without
  // parameters; 5, 7 and 255 are odd and must be rounded up to keep the stack aligned.
  for (uint32_t maxArgs : {0u, 1u, 4u, 5u, 7u, 8u, 255u}) {
    uint32_t count = ArgumentAreaSlots(maxArgs);
    EXPECT_EQ(count % 2, 0u);
    EXPECT_GE(count, 4u);
    EXPECT_GE(count, maxArgs);
    std::vector<Slot> area(count);
    // Each slot carries its own index, so a copy shifted by one is visible: R9 must hold 0x5103,
    // not 0x5102 or 0x5104.
    for (uint32_t k = 0; k < count; ++k) area[k] = 0x5100 + k;
    NativeResult result = {0, 0};
    NativeFault fault;
    EXPECT_FALSE(CallNative(fixture::Export("FixtureRecordRegisters"), area.data(), count, &result, &fault));
    EXPECT_EQ(record->stackAtCall % 16, 0u) << maxArgs;
    EXPECT_EQ(record->rcx, 0x5100u);
    EXPECT_EQ(record->r9, 0x5103u);
    for (uint32_t k = 0; k < count && k < 8; ++k) EXPECT_EQ(record->slots[k], area[k]) << maxArgs << " slot " << k;
  }
}

TEST(CallNative, CalleeThatMovesTheStackPointerLeavesTheCallerIntact) {
  for (const char* function : {"FixtureReturnPopping", "FixtureReturnLowered"}) {
    // Volatile, so the sum below is read back from memory instead of being folded to 10 at compile
    // time.
    volatile uint64_t canary[4] = {1, 2, 3, 4};
    // Repeated because a small drift adds up: 8 bytes lost per call would be 8000 after the loop.
    for (int round = 0; round < 1000; ++round) {
      NativeResult result = Call(function, {40, 2});
      ASSERT_EQ(result.integer, 42u) << function;
    }
    EXPECT_EQ(canary[0] + canary[1] + canary[2] + canary[3], 10u);
  }
}

TEST(CallNative, CalleeThatLeavesTheDirectionFlagSetIsCorrected) {
  NativeResult result = Call("FixtureReturnDirectionSet", {5});
  uint64_t flags;
  // Read straight after the call returns. Compiled code relies on a clear direction flag (bit 10,
  // 0x400); left set, string instructions would run backwards through memory.
  __asm__ volatile("pushfq\n\tpopq %0" : "=r"(flags));
  EXPECT_EQ(result.integer, 5u);
  EXPECT_EQ(flags & 0x400, 0u) << "direction flag still set after the call";
}

TEST(CallNative, CollectsBothResultRegisters) {
  NativeResult both = Call("FixtureBothResults", {});
  EXPECT_EQ(both.integer, 77u);
  // A float fills only the low 32 bits of XMM0, so the cast drops the upper half before comparing.
  EXPECT_EQ(static_cast<uint32_t>(both.floating), FloatBits(1.5f));

  NativeResult difference = Call("FixtureSubtract", {DoubleBits(5.5), DoubleBits(1.25)});
  EXPECT_EQ(SlotToDouble(difference.floating), 4.25);
  NativeResult half = Call("FixtureHalveFloat", {FloatBits(-7.0f)});
  EXPECT_EQ(SlotToFloat(half.floating), -3.5f);
  // Integer and floating parameters alternate. Position alone picks the register number: 1.5 is
  // read from XMM1 and 0.25 from XMM3.
  NativeResult mixed = Call("FixtureMixed", {3, DoubleBits(1.5), static_cast<Slot>(-2), FloatBits(0.25f)});
  EXPECT_EQ(SlotToDouble(mixed.floating), 4.0);
}

TEST(CallNative, VariableArgumentListsReadDoublesFromTheIntegerRegisters) {
  // A variadic callee fetches its doubles from the home area, where it stored RDX, R8 and R9. With
  // doubles in the XMM registers alone the sum 1.5 + 2.25 - 4.125 would be wrong.
  NativeResult three = Call("FixtureVarargsSum", {3, DoubleBits(1.5), DoubleBits(2.25), DoubleBits(-4.125)});
  EXPECT_EQ(SlotToDouble(three.floating), -0.375);
  // The count and the first three doubles travel in registers, 8 and 16 on the stack. Powers of
  // two tell which one is lost: 27 instead of 31 means the 4.
  NativeResult five = Call("FixtureVarargsSum", {5, DoubleBits(1), DoubleBits(2), DoubleBits(4), DoubleBits(8),
                                                 DoubleBits(16)});
  EXPECT_EQ(SlotToDouble(five.floating), 31.0);
}

TEST(CallNative, MsvcrtSprintfPrintsDoublesInRegisterAndStackPositions) {
  HMODULE msvcrt = LoadLibraryW(L"msvcrt.dll");
  ASSERT_NE(msvcrt, nullptr);
  void* sprintfEntry = reinterpret_cast<void*>(GetProcAddress(msvcrt, "sprintf"));
  ASSERT_NE(sprintfEntry, nullptr);
  char buffer[128] = {};
  const char* format = "%f|%.3f|%.1f";
  // 1.5 and -2.25 take the third and fourth register positions, 1e10 the first stack position. The
  // closing 0 only makes the count even.
  Slot area[6] = {reinterpret_cast<Slot>(buffer), reinterpret_cast<Slot>(format), DoubleBits(1.5), DoubleBits(-2.25),
                  DoubleBits(1e10), 0};
  NativeResult result = {0, 0};
  NativeFault fault;
  EXPECT_FALSE(CallNative(sprintfEntry, area, 6, &result, &fault));
  EXPECT_STREQ(buffer, "1.500000|-2.250|10000000000.0");
  EXPECT_EQ(result.integer, strlen(buffer));
}

// A thread whose only work is one call through the trampoline: the stack walk from the callee must
// pass the trampoline, reach this function and go on to the thread's start in the system.
DWORD WINAPI WalkThroughTrampoline(void*) {
  NativeResult result = {0, 0};
  NativeFault fault;
  Slot area[4] = {};
  // The outcome is dropped because the test judges the recorded trace. The locals passed by
  // address keep this function's frame on the stack during the call, so the walk can find it.
  static_cast<void>(CallNative(fixture::Export("FixtureCaptureBackTrace"), area, 4, &result, &fault));
  return static_cast<DWORD>(result.integer);
}

TEST(CallNative, StackWalksFromTheCalleePassThroughTheTrampoline) {
  auto* trace = fixture::Data<fixture::BackTrace>("FixtureBackTraceRecord");
  ASSERT_NE(trace, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, WalkThroughTrampoline, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // The trace is written on the other thread; waiting for its end makes it complete before it is
  // read here.
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  // One clean chain of return addresses: into the fixture's caller (the trampoline), into the
  // trampoline's caller, into the system's thread start. A walk that cannot unwind the trampoline
  // either stops or reads the copied area as return addresses.
  ASSERT_GE(trace->count, 4u);
  auto trampoline = reinterpret_cast<const uint8_t*>(&CallNativeSmall);
  auto caller = reinterpret_cast<const uint8_t*>(&WalkThroughTrampoline);
  auto frame = [&](int i) { return static_cast<const uint8_t*>(trace->frames[i]); };
  EXPECT_TRUE(fixture::InModule(fixture::Module(), frame(0)));
  // A return address lies behind its call instruction, hence strictly above the function's start;
  // 256 bytes bound how far. With an area of four slots the frame is expected in CallNativeSmall.
  EXPECT_TRUE(frame(1) > trampoline && frame(1) < trampoline + 256) << "not a return into the trampoline";
  EXPECT_TRUE(frame(2) > caller && frame(2) < caller + 256) << "the walk did not reach the trampoline's caller";
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // Either system module is accepted, since the start of a thread runs through both.
  EXPECT_TRUE(fixture::InModule(kernel32, frame(3)) || fixture::InModule(ntdll, frame(3)))
      << "the walk did not go on to the thread's start";
}

}  // namespace
