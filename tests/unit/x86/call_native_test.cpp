// The x86 trampoline on its own: where slots land as stack words, the alignment at the call,
// callees of either convention and callees that break the stack discipline, the three result
// places, the registers it keeps for its caller, variable argument lists.
#include <gtest/gtest.h>
#include <windows.h>
#include <stdio.h>
#include <string.h>
#include <vector>
#include "convert/call_native.h"
#include "fixtures/x86/fixture_stack.h"

using fixture::DoubleBits;
using fixture::FloatBits;

namespace {

NativeResult Call(const char* function, const char* letters, std::vector<Slot> slots, char returnLetter = 'l',
                  uint32_t end = kCallReturned, ParameterBytes* bytes = nullptr) {
  void* entry = fixture::Export(function);
  EXPECT_NE(entry, nullptr) << function;
  EXPECT_EQ(strlen(letters), slots.size());
  NativeResult result = {0xDEAD, 0xBEEF};
  NativeFault fault;
  ParameterBytes unused = {0, 0};
  EXPECT_EQ(CallNative(entry, slots.data(), static_cast<uint32_t>(slots.size()), &result, letters, returnLetter, &fault,
                       bytes != nullptr ? bytes : &unused),
            end)
      << function << " " << letters;
  return result;
}

struct LayoutCase {
  const char* letters;
  std::vector<Slot> slots;
  std::vector<uint32_t> words;  // what the callee must find above its return address
};

TEST(CallNativeX86, SlotsBecomeStackWordsByTheirLetters) {
  const wchar_t* text = L"pointer";
  const uint32_t address = reinterpret_cast<uint32_t>(text);
  const uint64_t d = DoubleBits(-2.5);
  // A slot has 64 bits, a stack word 32. Most letters pass just the low half, without narrowing it
  // further: 0x1FF for 'b' arrives whole. The letters 'm', 'q' and 'd' take two words, low half
  // first, so "lql" with three slots gives four words.
  const LayoutCase cases[] = {
      {"", {}, {}},
      {"l", {0xFFFFFFFFFFFFFFFBull}, {0xFFFFFFFBu}},
      {"bctn", {0x1FF, 0x80, 0x1FFFF, 0x8000}, {0x1FF, 0x80, 0x1FFFF, 0x8000}},
      {"m", {0x1122334455667788ull}, {0x55667788u, 0x11223344u}},
      {"lql", {7, 0xFEDCBA9876543210ull, 9}, {7, 0x76543210u, 0xFEDCBA98u, 9}},
      {"fd", {FloatBits(1.5f), d}, {FloatBits(1.5f), static_cast<uint32_t>(d), static_cast<uint32_t>(d >> 32)}},
      {"hpw", {0xFFFFFFFF80000000ull, 0x12345678, address}, {0x80000000u, 0x12345678u, address}},
      // Output letters pass their cell's address: one word, even for M, Q and D.
      {"MQD", {0x1000, 0x2000, 0x3000}, {0x1000, 0x2000, 0x3000}},
      {"dld", {d, 3, d}, {static_cast<uint32_t>(d), static_cast<uint32_t>(d >> 32), 3, static_cast<uint32_t>(d),
                         static_cast<uint32_t>(d >> 32)}},
  };
  fixture::StackRecord* record = fixture::Stack();
  ASSERT_NE(record, nullptr);
  for (const LayoutCase& c : cases) {
    const std::vector<uint32_t>& words = c.words;
    const uint32_t before = record->calls;
    // The result letter 'm' asks for a 64-bit integer. The fixture returns its call count in EAX
    // and the complement in EDX, so swapped or missing halves are noticed: a count of 1 gives
    // 0xFFFFFFFE00000001.
    NativeResult result = Call("FixtureRecordStack", c.letters, c.slots, 'm');
    // Without a fresh call the record would still hold the words of the previous case, so the test
    // stops here.
    ASSERT_EQ(record->calls, before + 1) << c.letters;
    EXPECT_EQ(result.integer, (static_cast<uint64_t>(~record->calls) << 32) | record->calls) << "EDX:EAX";
    EXPECT_EQ(record->stackAtCall % 16, 0u) << c.letters << ": the stack is 16-byte aligned at the call";
    for (size_t k = 0; k < words.size() && k < 16; ++k) EXPECT_EQ(record->words[k], words[k]) << c.letters << " word " << k;
  }
}

TEST(CallNativeX86, EveryCountIsAlignedAndComplete) {
  fixture::StackRecord* record = fixture::Stack();
  for (uint32_t count : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 255u}) {
    std::vector<Slot> slots(count);
    std::string letters(count, 'u');
    for (uint32_t k = 0; k < count; ++k) slots[k] = 0x5100 + k;
    NativeResult result = {0, 0};
    NativeFault fault;
    ParameterBytes bytes;
    EXPECT_EQ(CallNative(fixture::Export("FixtureRecordStack"), slots.data(), count, &result, letters.c_str(), 'l',
                         &fault, &bytes),
              0u);
    EXPECT_EQ(record->stackAtCall % 16, 0u) << count;
    for (uint32_t k = 0; k < count && k < 16; ++k) EXPECT_EQ(record->words[k], 0x5100 + k) << count << " word " << k;
  }
}

TEST(CallNativeX86, CalleePopsAndCallerPopsBothReturnToAnIntactFrame) {
  fixture::StackRecord* record = fixture::Stack();
  for (const char* function : {"FixtureRecordStack", "FixtureRecordStackStdcall", "FixtureReturnPopping",
                               "FixtureReturnLowered"}) {
    volatile uint32_t canary[4] = {1, 2, 3, 4};
    // The last two remove 24 bytes and -80 of the 16 declared: the call says so, and returns intact.
    const uint32_t end = strncmp(function, "FixtureRecord", 13) == 0 ? kCallReturned : kCallUnbalancedStack;
    for (int round = 0; round < 1000; ++round) {
      const uint32_t before = record->calls;
      NativeResult result = Call(function, "llll", {40, 2, 0, 0}, 'l', end);
      const bool recording = strncmp(function, "FixtureRecord", 13) == 0;
      ASSERT_EQ(static_cast<uint32_t>(result.integer), recording ? before + 1 : 42u) << function;
    }
    EXPECT_EQ(canary[0] + canary[1] + canary[2] + canary[3], 10u) << function;
  }
}

// What a callee took off the stack against what the letters declare: none (cdecl) and all of them
// (stdcall) are right, two-word letters counting 8 bytes; anything else is reported with both.
TEST(CallNativeX86, CalleesRemovingAnotherCountThanTheLettersDeclareAreReported) {
  struct Case {
    const char* function;
    const char* letters;
    uint32_t end;
    uint32_t removed;
    uint32_t declared;
  };
  const Case cases[] = {
      {"FixtureRecordStackStdcall", "llll", kCallReturned, 0, 0},   // ret 16
      {"FixtureRecordStackStdcall", "ldl", kCallReturned, 0, 0},    // 4 + 8 + 4
      {"FixtureRecordStackStdcall", "mq", kCallReturned, 0, 0},     // 8 + 8
      {"FixtureRecordStack", "ll", kCallReturned, 0, 0},            // cdecl: removes none, whatever the count
      {"FixtureRecordStack", "lllllll", kCallReturned, 0, 0},
      {"FixtureRecordStackStdcall", "lll", kCallUnbalancedStack, 16, 12},
      {"FixtureRecordStackStdcall", "ld", kCallUnbalancedStack, 16, 12},
      {"FixtureRecordStackStdcall", "lllll", kCallUnbalancedStack, 16, 20},
      {"FixtureReturnPopping", "ll", kCallUnbalancedStack, 24, 8},
  };
  for (const Case& c : cases) {
    std::vector<Slot> slots(strlen(c.letters), 1);
    ParameterBytes bytes = {0xAAAA, 0xBBBB};
    Call(c.function, c.letters, slots, 'l', c.end, &bytes);
    if (c.end == kCallReturned) {
      EXPECT_EQ(bytes.removed, 0xAAAAu) << "written without a mismatch";
    } else {
      EXPECT_EQ(bytes.removed, c.removed) << c.function << " " << c.letters;
      EXPECT_EQ(bytes.declared, c.declared) << c.function << " " << c.letters;
    }
  }
}

// EBX, ESI, EDI and EBP as the compiled caller left them: the trampoline uses them itself.
TEST(CallNativeX86, PreservesTheCallersRegisters) {
  uint32_t seen[4] = {};
  Slot slot = 5;
  NativeResult result = {0, 0};
  const void* entryAddress = fixture::Export("FixtureRecordStack");
  ASSERT_NE(entryAddress, nullptr);
  uint32_t* seenAddress = seen;
  Slot* areaAddress = &slot;
  NativeResult* resultAddress = &result;
  const char* letters = "l";
  // Every input in a register before the four are overwritten; the frame pointer saved by hand.
  __asm__ volatile(
      "pushl %%ebp\n\t"
      "pushl %%eax\n\t"            // seen, for after the call
      "pushl $0\n\t"               // bytes: the callee removes none
      "pushl $0\n\t"               // fault: the callee raises nothing
      "pushl $0x6C\n\t"            // returnLetter 'l'
      "pushl %%edi\n\t"            // letters
      "pushl %%esi\n\t"            // result
      "pushl $1\n\t"               // count
      "pushl %%edx\n\t"            // area
      "pushl %%ecx\n\t"            // entry
      "movl $0x0B0B0B0B, %%ebx\n\t"
      "movl $0x05050505, %%esi\n\t"
      "movl $0x0D0D0D0D, %%edi\n\t"
      "movl $0x0E0E0E0E, %%ebp\n\t"
      "call _CallNative\n\t"
      "addl $32, %%esp\n\t"
      "popl %%ecx\n\t"
      "movl %%ebx, 0(%%ecx)\n\t"
      "movl %%esi, 4(%%ecx)\n\t"
      "movl %%edi, 8(%%ecx)\n\t"
      "movl %%ebp, 12(%%ecx)\n\t"
      "popl %%ebp\n\t"
      : "+a"(seenAddress), "+c"(entryAddress), "+d"(areaAddress), "+S"(resultAddress), "+D"(letters)
      :
      : "ebx", "memory", "cc");
  EXPECT_EQ(static_cast<uint32_t>(result.integer), fixture::Stack()->calls);
  EXPECT_EQ(fixture::Stack()->words[0], 5u);
  EXPECT_EQ(seen[0], 0x0B0B0B0Bu) << "EBX";
  EXPECT_EQ(seen[1], 0x05050505u) << "ESI";
  EXPECT_EQ(seen[2], 0x0D0D0D0Du) << "EDI";
  EXPECT_EQ(seen[3], 0x0E0E0E0Eu) << "EBP";
}

TEST(CallNativeX86, CalleeThatLeavesTheDirectionFlagSetIsCorrected) {
  NativeResult result = Call("FixtureReturnDirectionSet", "l", {5});
  uint32_t flags;
  // Read straight after the call, before other code can change the flags. 0x400 is the direction
  // flag, which compiled code expects to be clear.
  __asm__ volatile("pushfl\n\tpopl %0" : "=r"(flags));
  EXPECT_EQ(static_cast<uint32_t>(result.integer), 5u);
  EXPECT_EQ(flags & 0x400, 0u) << "direction flag still set after the call";
}

// EAX, EDX:EAX and ST0 from one callee: the result letter picks; ST0 is popped only for f and d.
TEST(CallNativeX86, ResultsComeFromTheirPlaceAndTheX87StackEndsEmpty) {
  struct Case {
    char letter;
    uint64_t integer;
    double floating;
    // One if the callee's floating value must still be on the x87 stack afterwards, zero if the
    // trampoline has to have popped it.
    uint32_t x87Left;
  } cases[] = {{'f', 77, 1.5, 0}, {'d', 77, 1.5, 0}, {'m', 0x123456780000004Dull, 0, 1}, {'l', 77, 0, 1}};
  for (const Case& c : cases) {
    // Marks all x87 registers as empty, so a value left by the case before cannot be taken for one
    // left by this call.
    __asm__ volatile("emms" ::: "memory");
    NativeResult result = Call("FixtureAllResults", "", {}, c.letter);
    // The same callee fills every result place, so the integer is the same for each letter: 0x4D,
    // which is 77, from EAX and 0x12345678 from EDX.
    EXPECT_EQ(result.integer, 0x123456780000004Dull) << c.letter << ": EDX:EAX always collected";
    if (c.letter == 'f') EXPECT_EQ(SlotToFloat(result.floating), 1.5f);
    if (c.letter == 'd') EXPECT_EQ(SlotToDouble(result.floating), 1.5);
    // The tag word has two bits for each of the eight x87 registers, and both are set for an empty
    // one. 0xFFFF therefore means that nothing was left behind; leftovers would in time overflow
    // the stack.
    const uint16_t tag = fixture::X87TagWord();
    EXPECT_EQ(tag == 0xFFFF ? 0u : 1u, c.x87Left) << c.letter << " tag word " << std::hex << tag;
  }
  // The last case leaves its value in ST0, so the x87 stack is cleared before the next two calls
  // are checked for an empty one.
  __asm__ volatile("emms" ::: "memory");
  // The floating argument sits between two integers, so a wrong width for it would shift the last
  // one. The result comes back in ST0 and must be popped.
  NativeResult difference = Call("FixtureCdeclDouble", "ldl", {1, DoubleBits(-4.25), 2}, 'd');
  EXPECT_EQ(SlotToDouble(difference.floating), -4.25);
  EXPECT_EQ(fixture::X87TagWord(), 0xFFFF);
  NativeResult half = Call("FixtureStdcallFloat", "lfl", {1, FloatBits(0.75f), 2}, 'f');
  EXPECT_EQ(SlotToFloat(half.floating), 0.75f);
  EXPECT_EQ(fixture::X87TagWord(), 0xFFFF);
}

TEST(CallNativeX86, MsvcrtSprintfPrintsDoublesAndCleansUpAfterItself) {
  HMODULE msvcrt = LoadLibraryW(L"msvcrt.dll");
  ASSERT_NE(msvcrt, nullptr);
  void* sprintfEntry = reinterpret_cast<void*>(GetProcAddress(msvcrt, "sprintf"));
  ASSERT_NE(sprintfEntry, nullptr);
  char buffer[128] = {};
  const char* format = "%f|%.3f|%d|%.1f";
  Slot area[6] = {reinterpret_cast<Slot>(buffer), reinterpret_cast<Slot>(format), DoubleBits(1.5),
                  DoubleBits(-2.25), 42, DoubleBits(1e10)};
  NativeResult result = {0, 0};
  NativeFault fault;
  ParameterBytes bytes;
  for (int round = 0; round < 100; ++round) {
    ASSERT_EQ(CallNative(sprintfEntry, area, 6, &result, "ppddld", 'l', &fault, &bytes), 0u);
  }
  EXPECT_STREQ(buffer, "1.500000|-2.250|42|10000000000.0");
  EXPECT_EQ(static_cast<uint32_t>(result.integer), strlen(buffer));
}

}  // namespace
