// The 32-bit call path through IDispatch: every letter in both conventions, variable argument
// lists with doubles, the x87 stack between calls. (Callees that leave ESP wrong: stack_pointer_test.)
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>
#include "com/call_support.h"
#include "com/com_client.h"
#include "fixtures/x86/fixture_stack.h"
#include "unit/object_fixture.h"

using namespace comtest;
using calltest::RegisterFixtureExport;

namespace {

// These two words go in as the integer arguments before and after the tested value, and the
// callee's copies are compared with them. They differ from each other, so a swapped or shifted
// word shows.
constexpr uint32_t kBefore = 0x11111111;
constexpr uint32_t kAfter = 0x22222222;

class CallFrameX86 : public testsupport::ObjectFixture<IDispatch, &comtest::CreateObject> {
 protected:
  void SetUp() override {
    ObjectFixture::SetUp();
    if (HasFatalFailure()) return;
    guards_ = fixture::Data<volatile uint32_t>("FixtureGuards");
    ASSERT_NE(guards_, nullptr);
  }
  volatile uint32_t* guards_ = nullptr;
};

// One letter's echo: the value given, the result the script gets back, and the guard words intact.
struct EchoCase {
  const char* function;  // after the convention's prefix
  wchar_t letter;
  // A function rather than a value, so each convention's pass through the table builds its
  // argument afresh.
  VARIANT (*argument)();
  VARTYPE type;
  // Compared through Double(), so the VT_I8 and VT_UI8 rows leave 0 here and are checked against
  // their own argument instead.
  double value;  // numeric results
};

VARIANT ByteMax() { return I4(255); }
VARIANT SignedByte() { return I4(-128); }
VARIANT SignedShort() { return I4(-32768); }
VARIANT UnsignedShort() { return I4(65535); }
// Written as a subtraction because 2147483648 does not fit an int, so negating that literal would
// not give an int.
VARIANT Signed32() { return I4(-2147483647 - 1); }
VARIANT Unsigned32() { return R8(4294967295.0); }
VARIANT PointerHigh() { return R8(3000000000.0); }
VARIANT Big64() { return I8(-9007199254740993LL); }
// The two halves differ, 0xFEDCBA98 and 0x76543210, so words handed over in the wrong order change
// the result.
VARIANT BigUnsigned() { return UI8(0xFEDCBA9876543210ull); }
// Exact in a float, so the trip through the 4-byte letter can be compared for equality.
VARIANT Quarter() { return R8(-0.25); }
// Far below the smallest float, so narrowing the double anywhere on the way would turn it into 0.
VARIANT Tiny() { return R8(1e-300); }

// Results too large for a signed 32-bit integer come back as VT_R8, as 4294967295 and 3000000000
// do. The pointer letters h and p give the same result types here as l and u, since a pointer has
// 32 bits.
const EchoCase kEchoCases[] = {
    {"Unsigned8", L'b', ByteMax, VT_I4, 255},
    {"Signed8", L'c', SignedByte, VT_I4, -128},
    {"Signed16", L'n', SignedShort, VT_I4, -32768},
    {"Unsigned16", L't', UnsignedShort, VT_I4, 65535},
    {"Signed32", L'l', Signed32, VT_I4, -2147483648.0},
    {"Unsigned32", L'u', Unsigned32, VT_R8, 4294967295.0},
    {"SignedPointer", L'h', Signed32, VT_I4, -2147483648.0},
    {"UnsignedPointer", L'p', PointerHigh, VT_R8, 3000000000.0},
    {"Signed64", L'm', Big64, VT_I8, 0},
    {"Unsigned64", L'q', BigUnsigned, VT_UI8, 0},
    {"Float", L'f', Quarter, VT_R8, -0.25},
    {"Double", L'd', Tiny, VT_R8, 1e-300},
};

TEST_F(CallFrameX86, EveryNumericLetterInBothConventions) {
  for (const char* convention : {"FixtureStdcall", "FixtureCdecl"}) {
    for (const EchoCase& c : kEchoCases) {
      const std::string function = std::string(convention) + c.function;
      const std::wstring name(function.begin(), function.end());
      // The value sits between two one-word integers. For d this gives "i=ldl", which is four
      // words on the stack: one, two and one.
      const std::wstring parameters = std::wstring(L"i=l") + c.letter + L"l";
      const std::wstring result = std::wstring(L"r=") + c.letter;
      DISPID id = RegisterFixtureExport(object_, function.c_str(), {parameters.c_str(), result.c_str()});
      // Cleared before each call, so guard words left by the previous row cannot satisfy the
      // checks below.
      guards_[0] = guards_[1] = 0;
      VARIANT argument = c.argument();
      CallOutcome outcome = CallId(object_, id, {I4(static_cast<int32_t>(kBefore)), argument,
                                                 I4(static_cast<int32_t>(kAfter))});
      ASSERT_EQ(outcome.hr, S_OK) << function;
      EXPECT_EQ(guards_[0], kBefore) << function;
      // The trailing integer is found by its offset. If an m value took one word instead of two,
      // the callee would read this guard from the wrong place.
      EXPECT_EQ(guards_[1], kAfter) << function << ": the value took the wrong number of words";
      EXPECT_EQ(outcome.result.vt, c.type) << function;
      // 64-bit results are compared as integers, because a double would drop their low bits.
      if (c.type == VT_I8) {
        EXPECT_EQ(outcome.result.llVal, argument.llVal) << function;
      } else if (c.type == VT_UI8) {
        EXPECT_EQ(outcome.result.ullVal, argument.ullVal) << function;
      } else {
        EXPECT_EQ(outcome.Double(), c.value) << function;
      }
    }
  }
}

TEST_F(CallFrameX86, StringAndVariantLettersInBothConventions) {
  for (const std::string convention : {"FixtureStdcall", "FixtureCdecl"}) {
    const std::wstring wideConvention(convention.begin(), convention.end());
    DISPID wide = RegisterFixtureExport(object_, (convention + "Wide").c_str(), {L"i=lwl", L"r=w"});
    DISPID narrow = RegisterFixtureExport(object_, (convention + "Narrow").c_str(), {L"i=lsl", L"r=s"});
    // The same narrow export is registered again with other letters. The extra name gives each
    // registration one of its own beside the s variant.
    DISPID oem = RegisterFixtureExport(object_, (convention + "Narrow").c_str(), {L"i=lzl", L"r=z"},
                                       (wideConvention + L"Oem").c_str());
    DISPID codePage = RegisterFixtureExport(object_, (convention + "Narrow").c_str(), {L"i=lyl", L"r=y"},
                                            (wideConvention + L"CodePage").c_str());
    DISPID variant = RegisterFixtureExport(object_, (convention + "Variant").c_str(), {L"i=lvl", L"r=v"});
    // The accented letters lie outside ASCII, so the narrow variants get them back intact only if
    // the conversions in and out agree.
    VARIANT text = Str(L"\u00e9t\u00e9 text");
    for (DISPID id : {wide, narrow, oem, codePage}) {
      guards_[1] = 0;
      CallOutcome outcome = CallId(object_, id, {I4(1), text, I4(static_cast<int32_t>(kAfter))});
      ASSERT_EQ(outcome.hr, S_OK) << convention;
      EXPECT_EQ(outcome.Text(), L"\u00e9t\u00e9 text") << convention;
      EXPECT_EQ(guards_[1], kAfter) << convention;
    }
    guards_[1] = 0;
    CallOutcome copied = CallId(object_, variant, {I4(1), text, I4(static_cast<int32_t>(kAfter))});
    ASSERT_EQ(copied.hr, S_OK) << convention;
    EXPECT_EQ(copied.result.vt, VT_BSTR) << convention << ": the 16-byte VARIANT is copied whole";
    EXPECT_EQ(copied.Text(), L"\u00e9t\u00e9 text");
    EXPECT_EQ(guards_[1], kAfter) << convention;
    // The one BSTR serves all five calls of this convention and is released after the last.
    VariantClear(&text);
  }
}

TEST_F(CallFrameX86, MsvcrtSprintfPrintsDoublesAmongIntegers) {
  HMODULE msvcrt = LoadLibraryW(L"msvcrt.dll");
  ASSERT_NE(msvcrt, nullptr);
  // The letters follow sprintf's arguments: buffer, format, double, integer, double, 64-bit
  // integer. That makes 1+1+2+1+2+2 = 9 words, and sprintf finds each value by the sizes its
  // format names, so one wrong size spoils all that follow.
  DISPID id = calltest::RegisterAt(object_, reinterpret_cast<void*>(GetProcAddress(msvcrt, "sprintf")), L"Format",
                                   {L"i=psdldm", L"r=l"});
  char buffer[128] = {};
  VARIANT format = Str(L"%.2f|%d|%g|%I64d");
  CallOutcome outcome = CallId(object_, id, {Ptr(buffer), format, R8(-1.5), I4(7), R8(0.125), I8(-5000000000LL)});
  VariantClear(&format);
  ASSERT_EQ(outcome.hr, S_OK);
  EXPECT_STREQ(buffer, "-1.50|7|0.125|-5000000000");
  // sprintf returns the number of characters without the terminator, 25 for this text.
  EXPECT_EQ(outcome.Int(), static_cast<int64_t>(strlen(buffer)));
}

// A function of each result kind, then a function that counts the x87 registers in use at its entry.
TEST_F(CallFrameX86, TheX87StackIsEmptyAfterEveryKindOfResult) {
  DISPID inUse = RegisterFixtureExport(object_, "FixtureX87InUse", {L"r=l"});
  struct Case {
    const char* function;
    const wchar_t* result;
  } cases[] = {{"FixtureAllResults", L"r=f"}, {"FixtureAllResults", L"r=d"}, {"FixtureAllResults", L"r=l"},
               {"FixtureAllResults", L"r=m"}, {"FixtureCdeclDouble", L"r=d"}};
  for (const Case& c : cases) {
    // Skipping the two characters "r=" leaves the letter, so the first case is registered as
    // "FixtureAllResultsf". Four cases share one export and need separate names.
    const std::wstring name = std::wstring(c.function, c.function + strlen(c.function)) + (c.result + 2);
    const bool echo = strcmp(c.function, "FixtureCdeclDouble") == 0;
    DISPID id = echo ? RegisterFixtureExport(object_, c.function, {L"i=ldl", c.result}, name.c_str())
                     : RegisterFixtureExport(object_, c.function, {c.result}, name.c_str());
    CallOutcome outcome = echo ? CallId(object_, id, {I4(0), R8(2.5), I4(0)}) : CallId(object_, id);
    ASSERT_EQ(outcome.hr, S_OK) << c.function;
    if (!echo && c.result[2] == L'f') EXPECT_EQ(outcome.Double(), 1.5);
    if (echo) EXPECT_EQ(outcome.Double(), 2.5);
    // Made directly after the call under test, so what it counts is what that call left.
    CallOutcome depth = CallId(object_, inUse);
    EXPECT_EQ(depth.Int(), 0) << "x87 registers left in use after " << c.function << " with result " << static_cast<char>(c.result[2]);
  }
}

// Callees that leave x87 values or MMX state behind: the next call starts with an empty x87 stack
// and doubles still convert.
TEST_F(CallFrameX86, DirtyX87AndMmxStateIsEmptiedBeforeTheNextCall) {
  DISPID inUse = RegisterFixtureExport(object_, "FixtureX87InUse", {L"r=l"});
  DISPID echo = RegisterFixtureExport(object_, "FixtureStdcallDouble", {L"i=ldl", L"r=d"});
  DISPID dirtyX87 = RegisterFixtureExport(object_, "FixtureDirtyX87", {L"i=d", L"r=d"});
  DISPID dirtyMmx = RegisterFixtureExport(object_, "FixtureDirtyMmx", {L"i=d", L"r=d"});
  for (int round = 0; round < 10; ++round) {
    // The callee returns twice its argument, 2 * 3.25 = 6.5.
    EXPECT_EQ(CallId(object_, dirtyX87, {R8(3.25)}).Double(), 6.5) << "the result is ST0, above what the callee left";
    EXPECT_EQ(CallId(object_, inUse).Int(), 0);
    // MMX registers share the x87 register file, and using them marks it as full. Unless that is
    // cleared, the next floating load overflows the stack and yields a NaN, which the echo below
    // would show.
    EXPECT_EQ(CallId(object_, dirtyMmx, {R8(3.25)}).hr, S_OK);
    EXPECT_EQ(CallId(object_, inUse).Int(), 0);
    EXPECT_EQ(CallId(object_, echo, {I4(0), R8(-0.5), I4(0)}).Double(), -0.5);
  }
}

// H and P hand over the script variable's 8-byte value field; the callee writes four bytes, and
// only those four are read back.
TEST_F(CallFrameX86, PointerOutputCellsAreReadBackAsFourBytes) {
  DISPID id = RegisterFixtureExport(object_, "FixtureStorePointers", {L"i=HP"});
  VARIANT signedCell = I4(7);    // the cell's upper half 0
  VARIANT unsignedCell = I4(-1);  // the cell's upper half all ones
  CallOutcome outcome = CallId(object_, id, {Ref(&signedCell), Ref(&unsignedCell)});
  ASSERT_EQ(outcome.hr, S_OK);
  EXPECT_EQ(signedCell.vt, VT_I4);
  // With the upper half 0, reading all eight bytes would give 4294967291 instead of -5. In the
  // other cell, leftover ones above the written 2 would make a large number.
  EXPECT_EQ(signedCell.lVal, -5);
  EXPECT_EQ(unsignedCell.vt, VT_I4);
  EXPECT_EQ(unsignedCell.lVal, 2);
}

}  // namespace
