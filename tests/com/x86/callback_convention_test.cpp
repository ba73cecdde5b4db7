// x86 callbacks: the thunk's bytes, stdcall by default and cdecl with "c" among the flags, two-word
// parameters and results, floating results on the x87 stack, and callers from the system itself
// (qsort here; EnumWindows and a timer need a desktop and run with the display tests).
#include <gtest/gtest.h>
#include <string.h>
#include <algorithm>
#include <vector>
#include "com/callback_support.h"
#include "com/message_box_watcher.h"
#include "fixtures/x86/fixture_stack.h"

using namespace comtest;

namespace {

// Reads through memcpy because the operands inside the thunk start at odd offsets, 1 and 6, where
// a plain 32-bit load is not aligned.
uint32_t Word(const uint8_t* at) {
  uint32_t value;
  memcpy(&value, at, 4);
  return value;
}

// Finds the image size through the module's own headers: the DOS header gives the offset of the NT
// headers, and those give SizeOfImage. The end address is exclusive.
bool InsideModule(HMODULE module, const void* address) {
  auto base = reinterpret_cast<const uint8_t*>(module);
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  auto where = static_cast<const uint8_t*>(address);
  return where >= base && where < base + nt->OptionalHeader.SizeOfImage;
}

// A thunk called by FixtureCallMeasured with the given words; the record says what it left.
fixture::MeasureRecord CallThunk(const void* thunk, std::vector<uint32_t> words, bool callerPops,
                                 uint32_t misalign = 0) {
  // Fetches the fixture's measuring function, which calls the target with the words in the order
  // given. The record is shared state: it is cleared before the call and copied out after it,
  // since the next call overwrites it.
  fixture::CallMeasured call = fixture::Measured();
  EXPECT_NE(call, nullptr);
  *fixture::Measure() = {};
  call(thunk, words.data(), static_cast<uint32_t>(words.size()), callerPops ? 1 : 0, misalign);
  return *fixture::Measure();
}

}  // namespace

TEST(CallbackX86, ThunkBytesAndRecordFields) {
  ObjectHolder holder;
  RecordingFunction function;
  struct Case {
    const wchar_t* flags;
    uint16_t popBytes;
  } cases[] = {{nullptr, 20}, {L"f=c", 0}, {L"f=lc", 0}, {L"f=l", 20}, {L"f=xyz", 20}};
  for (const Case& c : cases) {
    auto thunk = RegisterThunk<const uint8_t*>(holder.object, &function, L"i=lmd", L"r=h", c.flags);
    ASSERT_NE(thunk, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(thunk) % 16, 0u);
    EXPECT_EQ(thunk[0], 0xB9) << "mov ecx, record";
    // The record lies in the heap, where the thunk's immediate points.
    const uint8_t* record = reinterpret_cast<const uint8_t*>(Word(thunk + 1));
    EXPECT_EQ(thunk[5], 0xB8) << "mov eax, entry";
    EXPECT_TRUE(InsideModule(ServerModule(), reinterpret_cast<const void*>(Word(thunk + 6))));
    EXPECT_EQ(thunk[10], 0xFF);
    EXPECT_EQ(thunk[11], 0xD0) << "call eax";
    EXPECT_EQ(thunk[12], 0xC2) << "ret n";
    uint16_t popBytes;
    memcpy(&popBytes, thunk + 13, 2);
    EXPECT_EQ(popBytes, c.popBytes) << "l, m and d: one, two and two words";
    IDispatch* held;
    memcpy(&held, record, 4);
    EXPECT_EQ(held, static_cast<IDispatch*>(&function));
    EXPECT_EQ(Word(record + 8), reinterpret_cast<uint32_t>(holder.object)) << "the owner";
    EXPECT_EQ(Word(record + 12), reinterpret_cast<uint32_t>(thunk)) << "the thunk's address";
    EXPECT_EQ(record[20], c.popBytes == 0 ? 1 : 0) << "the caller pops";
    EXPECT_EQ(record[21], 'h');
    EXPECT_EQ(record[22], 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record + 23), 3), "lmd");
  }
}

// Once its object is gone, a thunk returns at once with the failure value: 0 in EDX:EAX, 0.0 on
// the x87 stack for a floating result, and still removes the parameters it declared.
TEST(CallbackX86, RetiredThunksPopTheirParametersAndReturnZero) {
  struct Case {
    const wchar_t* parameters;
    const wchar_t* result;
    const wchar_t* flags;
    std::vector<uint32_t> words;
    uint32_t inUse;
  } cases[] = {
      {L"i=lul", L"r=l", nullptr, {1, 2, 3}, 0},  {L"i=lul", L"r=m", L"f=c", {1, 2, 3}, 0},
      {L"i=md", L"r=d", nullptr, {1, 2, 3, 4}, 1}, {L"i=l", L"r=f", L"f=c", {9}, 1},
      {L"i=l", L"r=f", nullptr, {9}, 1},           {nullptr, nullptr, nullptr, {}, 0},
  };
  for (const Case& c : cases) {
    ObjectHolder holder;
    RecordingFunction function;
    function.Answer(I4(77));
    auto thunk = RegisterThunk<const void*>(holder.object, &function, c.parameters ? c.parameters : L"r=l",
                                            c.parameters ? c.result : nullptr, c.flags);
    ASSERT_NE(thunk, nullptr);
    holder.ReleaseNow();
    const bool callerPops = c.flags != nullptr;
    for (int round = 0; round < 3; ++round) {
      *fixture::Measure() = {};
      fixture::MeasureRecord measured = CallThunk(thunk, c.words, callerPops);
      ASSERT_EQ(measured.drift, 0) << "the retired thunk of " << (c.parameters ? "parameters" : "none") << " moved ESP";
      ASSERT_EQ(measured.eax, 0u);
      ASSERT_EQ(measured.edx, 0u);
      ASSERT_EQ(measured.x87InUse, c.inUse) << "x87 values after a retired callback";
      if (c.inUse != 0) EXPECT_EQ(measured.st0, 0.0);
    }
    EXPECT_TRUE(function.Calls().empty()) << "a retired thunk ran the script function";
    EXPECT_EQ(function.References(), 1);
  }
}

// The convention decides who pops: the measured drift is 0 only when caller and thunk agree.
TEST(CallbackX86, StdcallByDefaultAndCdeclWithTheFlag) {
  ObjectHolder holder;
  RecordingFunction function;
  // Subtracts the third argument from the first and leaves out the second, so parameters read one
  // word off give a different number.
  function.Compute([](const std::vector<VARIANT>& args) { return I4(V_I4(&args[0]) - V_I4(&args[2])); });
  struct Case {
    const wchar_t* flags;
    // Tells the measuring function whether to remove the arguments itself. It has to match the
    // thunk, or the drift is not 0.
    bool callerPops;
  } cases[] = {{nullptr, false}, {L"f=c", true}, {L"f=l", false}, {L"f=cl", true}};
  for (const Case& c : cases) {
    auto thunk = RegisterThunk<const void*>(holder.object, &function, L"i=lul", L"r=l", c.flags);
    ASSERT_NE(thunk, nullptr);
    // The last argument changes with the round, so an answer left in EAX by an earlier call does
    // not pass.
    for (int round = 0; round < 50; ++round) {
      fixture::MeasureRecord measured = CallThunk(thunk, {100, 7, static_cast<uint32_t>(round)}, c.callerPops);
      ASSERT_EQ(measured.drift, 0) << "ESP moved by the callback, flags " << (c.flags ? "given" : "none");
      ASSERT_EQ(static_cast<int32_t>(measured.eax), 100 - round);
      ASSERT_EQ(measured.x87InUse, 0u) << "no x87 value for an integer result";
    }
  }
  // The wrong pairing shows: a stdcall thunk called as cdecl is popped twice.
  auto stdcall = RegisterThunk<const void*>(holder.object, &function, L"i=lul", L"r=l");
  // The thunk's ret removes three words and the caller removes them again, which leaves ESP 3 * 4
  // = 12 bytes too high. This proves that the drift measured as 0 above can be something else.
  EXPECT_EQ(CallThunk(stdcall, {1, 2, 3}, true).drift, 12);
}

TEST(CallbackX86, TwoWordParametersAndResults) {
  ObjectHolder holder;
  RecordingFunction function;
  // Needs more than 32 bits: as a 64-bit pattern it is 0xFFFFFFFED5FA0E00, so EDX has to carry
  // 0xFFFFFFFE and EAX 0xD5FA0E00.
  function.Answer(I8(-5000000000LL));
  auto thunk = RegisterThunk<const void*>(holder.object, &function, L"i=mdqf", L"r=m");
  ASSERT_NE(thunk, nullptr);
  const int64_t m = -1234567890123LL;
  const uint64_t d = fixture::DoubleBits(0.375), q = 0xFEDCBA9876543210ull;
  // Each 64-bit value goes in low word first, as it lies in memory on x86. The float adds a single
  // word, so the total is 2+2+2+1 = 7.
  fixture::MeasureRecord measured =
      CallThunk(thunk,
                {static_cast<uint32_t>(m), static_cast<uint32_t>(static_cast<uint64_t>(m) >> 32),
                 static_cast<uint32_t>(d), static_cast<uint32_t>(d >> 32), static_cast<uint32_t>(q),
                 static_cast<uint32_t>(q >> 32), fixture::FloatBits(-8.5f)},
                false);
  EXPECT_EQ(measured.drift, 0) << "seven words popped";
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined.
  const uint64_t result = (static_cast<uint64_t>(measured.edx) << 32) | measured.eax;
  EXPECT_EQ(static_cast<int64_t>(result), -5000000000LL) << "EDX:EAX";
  ASSERT_EQ(function.Calls().size(), 1u);
  const auto& args = function.Calls()[0].args;
  ASSERT_EQ(args.size(), 4u);
  // This m value lies within the range where a double is exact and arrives as VT_R8. The q value
  // needs more than 53 bits and keeps its integer type, so no digit is lost.
  EXPECT_EQ(args[0].vt, VT_R8);
  EXPECT_EQ(args[0].dblVal, -1234567890123.0);
  EXPECT_EQ(args[1].dblVal, 0.375);
  EXPECT_EQ(args[2].vt, VT_UI8);
  EXPECT_EQ(args[2].ullVal, q);
  EXPECT_EQ(args[3].dblVal, -8.5);
}

// The most parameters a record holds, in mixes of one- and two-word letters: the stdcall thunk pops
// every word (up to 2040 bytes), the cdecl one none, and each parameter arrives from its own words.
TEST(CallbackX86, WidestSignaturesPopEveryWordAndReadEveryParameter) {
  ObjectHolder holder;
  RecordingFunction function;
  function.Answer(I4(0));
  // The value parameter i carries, exact in a double for every letter used.
  auto expected = [](char letter, uint32_t i) {
    // The index is part of each value, so a parameter read from a neighbour's words does not
    // match. The fractions are exact in a float, and m and q step by 2^33 and 2^40, which puts the
    // index into the high word.
    switch (letter) {
      case 'd': return i + 0.5;
      case 'f': return i + 0.25;
      case 'm': return -static_cast<double>(i + 1) * 8589934592.0;
      case 'q': return static_cast<double>(i + 1) * 1099511627776.0;
      default: return static_cast<double>(i) * 3 + 1;
    }
  };
  auto number = [](const VARIANT& v) {
    switch (V_VT(&v)) {
      case VT_I4: return static_cast<double>(V_I4(&v));
      case VT_I8: return static_cast<double>(V_I8(&v));
      case VT_UI8: return static_cast<double>(V_UI8(&v));
      // -0.125 stands for an unexpected type. It equals none of the expected values, which are
      // whole numbers or end in .25 or .5.
      default: return V_VT(&v) == VT_R8 ? V_R8(&v) : -0.125;
    }
  };
  for (const char* pattern : {"l", "d", "ml", "lq", "fdm", "dlmfq"}) {
    std::string letters;
    // Repeats the pattern up to 255 letters. "dlmfq" fits 51 times at 2+1+2+1+2 = 8 words each,
    // which makes 408 words or 1632 bytes; "d" alone reaches the 2040.
    for (size_t i = 0; letters.size() < 255; ++i) letters += pattern[i % strlen(pattern)];
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < letters.size(); ++i) {
      const double value = expected(letters[i], i);
      uint64_t bits = 0;
      // Turns the value into the bits a native caller would push. The default serves l and q,
      // whose values are not negative here; m goes through a signed type first, because converting
      // a negative double to unsigned is undefined.
      switch (letters[i]) {
        case 'd': bits = fixture::DoubleBits(value); break;
        case 'f': bits = fixture::FloatBits(static_cast<float>(value)); break;
        case 'm': bits = static_cast<uint64_t>(static_cast<int64_t>(value)); break;
        default: bits = static_cast<uint64_t>(value); break;
      }
      words.push_back(static_cast<uint32_t>(bits));
      // Only m, q and d take a second word, the upper half, pushed after the lower one.
      if (letters[i] == 'm' || letters[i] == 'q' || letters[i] == 'd') words.push_back(static_cast<uint32_t>(bits >> 32));
    }
    const std::wstring signature = L"i=" + std::wstring(letters.begin(), letters.end());
    for (bool callerPops : {false, true}) {
      // One function object records the calls of all patterns, so the test looks for a growth of
      // one rather than a fixed count.
      const size_t before = function.Calls().size();
      auto thunk = RegisterThunk<const void*>(holder.object, &function, signature.c_str(), L"r=l",
                                              callerPops ? L"f=c" : nullptr);
      ASSERT_NE(thunk, nullptr);
      fixture::MeasureRecord measured = CallThunk(thunk, words, callerPops);
      EXPECT_EQ(measured.drift, 0) << pattern << ": " << words.size() << " words, caller pops " << callerPops;
      ASSERT_EQ(function.Calls().size(), before + 1) << pattern;
      const auto& args = function.Calls().back().args;
      ASSERT_EQ(args.size(), letters.size()) << pattern;
      for (uint32_t i = 0; i < args.size(); ++i) {
        ASSERT_EQ(number(args[i]), expected(letters[i], i)) << pattern << ": parameter " << i << " '" << letters[i] << "'";
      }
    }
  }
}

// A callback of result f or d leaves exactly one value on the x87 stack for its native caller.
TEST(CallbackX86, FloatingResultsLeaveExactlyOneX87Value) {
  ObjectHolder holder;
  RecordingFunction function;
  struct Case {
    const wchar_t* result;
    VARIANT answer;
    // How many x87 registers the callback must leave in use: one for f and d, none for an integer
    // result or no result letter.
    uint32_t inUse;
    double st0;
  } cases[] = {{L"r=d", R8(-2.75), 1, -2.75}, {L"r=f", R8(0.5), 1, 0.5}, {L"r=d", I4(3), 1, 3.0},
               {L"r=l", I4(3), 0, 0}, {nullptr, I4(3), 0, 0}};
  for (Case& c : cases) {
    // The answer's type need not match the letter: I4(3) under "r=d" has to reach the caller as
    // 3.0.
    function.Answer(c.answer);
    auto thunk = RegisterThunk<const void*>(holder.object, &function, L"i=l", c.result);
    ASSERT_NE(thunk, nullptr);
    // Twenty calls are more than the eight registers of the x87 stack.
    for (int round = 0; round < 20; ++round) {
      fixture::MeasureRecord measured = CallThunk(thunk, {1}, false);
      EXPECT_EQ(measured.drift, 0);
      ASSERT_EQ(measured.x87InUse, c.inUse) << "x87 values after a callback";
      // Without a floating result there is no value in ST0 to compare.
      if (c.inUse != 0) EXPECT_EQ(measured.st0, c.st0);
    }
  }
}

// msvcrt's qsort calls its comparison as cdecl; the whole call keeps ESP where it was.
TEST(CallbackX86, QsortCallsACdeclComparison) {
  ObjectHolder holder;
  RecordingFunction compare;
  compare.Compute([](const std::vector<VARIANT>& args) {
    // A p parameter comes as VT_I4 or, when the address is too high for that, as VT_R8. Both are
    // brought back to an address before the element is read.
    const int32_t a = *reinterpret_cast<const int32_t*>(static_cast<uintptr_t>(V_VT(&args[0]) == VT_I4 ? V_I4(&args[0]) : static_cast<int64_t>(V_R8(&args[0]))));
    const int32_t b = *reinterpret_cast<const int32_t*>(static_cast<uintptr_t>(V_VT(&args[1]) == VT_I4 ? V_I4(&args[1]) : static_cast<int64_t>(V_R8(&args[1]))));
    // Compares instead of subtracting, since a difference of two 32-bit integers can overflow and
    // change sign.
    return I4(a < b ? -1 : a > b ? 1 : 0);
  });
  auto thunk = RegisterThunk<const void*>(holder.object, &compare, L"i=pp", L"r=l", L"f=c");
  ASSERT_NE(thunk, nullptr);
  HMODULE msvcrt = LoadLibraryW(L"msvcrt.dll");
  ASSERT_NE(msvcrt, nullptr);
  const void* qsortEntry = reinterpret_cast<const void*>(GetProcAddress(msvcrt, "qsort"));
  ASSERT_NE(qsortEntry, nullptr);
  // Negative numbers and a repeated -7 are included, so the comparison must also answer 0 for
  // equals.
  std::vector<int32_t> values = {42, -7, 19, 0, 1000000, -7, 3, 88, -123456, 5};
  std::vector<int32_t> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  // Here the measured target is qsort itself, called as cdecl with base, count, element size and
  // comparison. An ESP error made by the thunk inside would surface in its drift.
  fixture::MeasureRecord measured =
      CallThunk(qsortEntry,
                {reinterpret_cast<uint32_t>(values.data()), static_cast<uint32_t>(values.size()), 4,
                 reinterpret_cast<uint32_t>(thunk)},
                true);
  EXPECT_EQ(measured.drift, 0);
  EXPECT_EQ(values, sorted);
  // Ordering ten values takes at least nine comparisons, so a smaller count would mean that the
  // callback was bypassed.
  EXPECT_GE(compare.Calls().size(), values.size() - 1);
}

// Windows callbacks are stdcall: EnumWindows and a thread timer call the default kind of thunk.
TEST(CallbackX86Display, EnumWindowsCallsAStdcallCallback) {
  ObjectHolder holder;
  RecordingFunction visit;
  // A nonzero answer tells EnumWindows to go on; with 0 it would stop at the first window and
  // return FALSE.
  visit.Answer(I4(1));
  auto thunk = RegisterThunk<const void*>(holder.object, &visit, L"i=hh", L"r=l");
  ASSERT_NE(thunk, nullptr);
  const void* enumWindows = reinterpret_cast<const void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "EnumWindows"));
  ASSERT_NE(enumWindows, nullptr);
  for (int round = 0; round < 3; ++round) {
    // The second word is the application value that EnumWindows hands unchanged to each callback,
    // which the loop at the end checks.
    fixture::MeasureRecord measured = CallThunk(enumWindows, {reinterpret_cast<uint32_t>(thunk), 0x1234}, false);
    EXPECT_EQ(measured.drift, 0);
    EXPECT_EQ(measured.eax, 1u) << "EnumWindows went through every window";
  }
  ASSERT_FALSE(visit.Calls().empty()) << "a desktop has top-level windows";
  for (const auto& call : visit.Calls()) {
    ASSERT_EQ(call.args.size(), 2u);
    EXPECT_EQ(V_I4(&call.args[1]), 0x1234);
  }
}

TEST(CallbackX86Display, ThreadTimerCallsAStdcallCallback) {
  ObjectHolder holder;
  RecordingFunction tick;
  auto thunk = RegisterThunk<TIMERPROC>(holder.object, &tick, L"i=hupu");
  ASSERT_NE(thunk, nullptr);
  // With no window, WM_TIMER goes to this thread's queue and carries the callback's address.
  // Nothing runs until DispatchMessageW gets the message.
  UINT_PTR timer = SetTimer(nullptr, 0, 10, thunk);
  ASSERT_NE(timer, 0u);
  const void* dispatch = reinterpret_cast<const void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "DispatchMessageW"));
  const DWORD start = GetTickCount();
  int dispatched = 0;
  // Gives up after 20 seconds, so a timer that does not fire cannot hang the run. The unsigned
  // subtraction stays right when the tick count wraps.
  while (dispatched < 3 && GetTickCount() - start < 20000) {
    MSG message;
    if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      // Waits for input for up to 100 ms instead of spinning on an empty queue.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
      continue;
    }
    if (message.message != WM_TIMER) continue;
    // Calls DispatchMessageW under measurement, so the drift covers the system's call of the thunk
    // as well as its own return.
    fixture::MeasureRecord measured = CallThunk(dispatch, {reinterpret_cast<uint32_t>(&message)}, false);
    EXPECT_EQ(measured.drift, 0);
    ++dispatched;
  }
  // Stopped before the assertions, because a failed ASSERT leaves the function and would leave the
  // timer running.
  KillTimer(nullptr, timer);
  ASSERT_EQ(dispatched, 3);
  ASSERT_EQ(tick.Calls().size(), 3u);
  for (const auto& call : tick.Calls()) EXPECT_EQ(V_I4(&call.args[1]), WM_TIMER);
}

// A failed callback of result d still leaves one value, 0.0, and pops its parameters.
TEST(CallbackX86Display, FailedFloatingCallbackLeavesOneZero) {
  ObjectHolder holder;
  RecordingFunction function;
  // This text cannot become a double, so the callback fails while its result is converted, after
  // the script function has run.
  function.Answer(Str(L"no number"));
  auto thunk = RegisterThunk<const void*>(holder.object, &function, L"i=ld", L"r=d");
  ASSERT_NE(thunk, nullptr);
  // Set up before the call, because the message box appears while the callback is still running.
  MessageBoxWatcher watcher;
  const uint64_t d = fixture::DoubleBits(1.0);
  fixture::MeasureRecord measured = CallThunk(thunk, {1, static_cast<uint32_t>(d), static_cast<uint32_t>(d >> 32)}, false);
  EXPECT_FALSE(watcher.Wait().empty());
  // The l and d parameters make three words, so 12 bytes have to be popped although the callback
  // failed.
  EXPECT_EQ(measured.drift, 0);
  // The native caller pops a floating result whatever happened, so an empty x87 stack would
  // underflow there.
  EXPECT_EQ(measured.x87InUse, 1u);
  EXPECT_EQ(measured.st0, 0.0);
}
