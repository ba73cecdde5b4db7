// NumGet and NumPut through IDispatch: their forms by argument count, every letter's width and
// result type, and failures that leave memory untouched.
#include <gtest/gtest.h>
#include <windows.h>
#include <psapi.h>
#include <string.h>
#include <string>
#include <vector>
#include "com/com_client.h"
#include "com/memory_fixture.h"

using namespace comtest;

namespace {

// Drives NumGet and NumPut by name on the fixture's buffer memory_ and checks the HRESULT, the
// type of the result and the raw bytes. Reads copy a known pattern into the buffer first; writes
// start from a fill of AA and compare the bytes that follow the written ones too. Failure tests
// pair a row of arguments with the message number expected in excep.wCode. The last test repeats a
// failing string conversion and watches the committed memory of the process.
constexpr WORD kBadParameterType = 1028;
constexpr WORD kTypeMismatch = 1030;
constexpr WORD kOutOfRange = 1033;
constexpr WORD kInvalidArgument = 1037;

class NumericAccess : public MemoryFixture<32> {
};

// The HRESULT is the same for every failure reported this way, so only wCode tells which rule
// refused the call.
void ExpectFailure(const CallOutcome& outcome, WORD messageId) {
  EXPECT_EQ(outcome.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(outcome.excep.wCode, messageId);
}

// Copies the bytes into a vector so that EXPECT_EQ compares contents instead of pointers and
// prints both sides on a mismatch.
std::vector<uint8_t> Bytes(const uint8_t* start, size_t count) { return std::vector<uint8_t>(start, start + count); }

// Borrows the caller's BSTR: VariantClear frees nothing behind VT_BYREF, so the string must
// outlive the call and its owner still has to free it.
VARIANT TypedRefToString(BSTR* target) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | VT_BSTR;
  v.pbstrVal = target;
  return v;
}

}  // namespace

TEST_F(NumericAccess, ReadsEveryLetterWithItsResultType) {
  // Eight bytes of ones give -1 for a signed letter and the highest value of its width for an
  // unsigned one. From offset 8, 80 followed by zeros is -128 for c but 128 for b, u, h and p,
  // since the low byte comes first.
  const uint8_t pattern[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  memcpy(memory_, pattern, sizeof pattern);
  struct Case {
    const wchar_t* type;
    size_t offset;
    // The type follows the value as well as the letter: u gives VT_R8 for 4294967295, which no
    // VT_I4 holds, but VT_I4 for 128.
    VARTYPE vt;
    double value;
  };
  const Case cases[] = {
      {L"l", 0, VT_I4, -1},          {L"long", 0, VT_I4, -1},     {L"u", 0, VT_R8, 4294967295.0},
      {L"b", 0, VT_I4, 255},         {L"c", 0, VT_I4, -1},        {L"t", 0, VT_I4, 65535},
      {L"n", 0, VT_I4, -1},          {L"h", 0, VT_I4, -1},        {L"m", 0, VT_I4, -1},
      {L"b", 8, VT_I4, 128},         {L"c", 8, VT_I4, -128},      {L"u", 8, VT_I4, 128},
      {L"h", 8, VT_I4, 128},         {L"p", 8, VT_I4, 128},
  };
  for (const Case& c : cases) {
    CallOutcome outcome = Run(L"NumGet", {Addr(c.offset), Str(c.type)});
    ASSERT_EQ(outcome.hr, S_OK) << std::string(c.type, c.type + wcslen(c.type));
    EXPECT_EQ(outcome.result.vt, c.vt) << std::string(c.type, c.type + wcslen(c.type)) << " at " << c.offset;
    // Double() lets one column serve both result types; the line above checks vt separately
    // because this comparison would hide a wrong type.
    EXPECT_EQ(outcome.Double(), c.value) << std::string(c.type, c.type + wcslen(c.type)) << " at " << c.offset;
  }
  // Kept out of the table because its value column is a double, which would round 2^64 - 1 up to
  // 2^64.
  CallOutcome q = Run(L"NumGet", {Addr(), Str(L"q")});
  EXPECT_EQ(q.result.vt, VT_UI8);
  EXPECT_EQ(q.result.ullVal, ~0ull);
  // p is pointer-sized: all ones are 2^64 - 1 on x64, 2^32 - 1 (a double above 2147483647) on x86.
  CallOutcome p = Run(L"NumGet", {Addr(), Str(L"p")});
  if (sizeof(void*) == 8) {
    EXPECT_EQ(p.result.vt, VT_UI8);
  } else {
    EXPECT_EQ(p.result.vt, VT_R8);
    EXPECT_EQ(p.result.dblVal, 4294967295.0);
  }
}

TEST_F(NumericAccess, ReadsLargeNumbersAndFloats) {
  const int64_t big = (int64_t{1} << 53) + 1;  // no double holds it
  memcpy(memory_, &big, 8);
  CallOutcome h = Run(L"NumGet", {Addr(), Str(L"h")});
  // h is pointer-sized. The value is 0x0020000000000001, so x64 needs VT_I8 to keep the last bit,
  // while the low four bytes alone are 1.
  if (sizeof(void*) == 8) {
    EXPECT_EQ(h.result.vt, VT_I8);
    EXPECT_EQ(h.result.llVal, big);
  } else {
    EXPECT_EQ(h.result.vt, VT_I4) << "h reads the low four bytes on x86";
    EXPECT_EQ(h.result.lVal, 1);
  }
  // 2^40 is too large for VT_I4 but exact in a double, so it comes back as VT_R8, unlike the value
  // above. No branch on pointer size is needed: m reads eight bytes on both.
  const int64_t exact = int64_t{1} << 40;
  memcpy(memory_, &exact, 8);
  CallOutcome m = Run(L"NumGet", {Addr(), Str(L"m")});
  EXPECT_EQ(m.result.vt, VT_R8);
  EXPECT_EQ(m.result.dblVal, 1099511627776.0);

  const float single = 0.1f;
  const double dbl = -2.75;
  memcpy(memory_ + 3, &single, 4);  // unaligned on purpose
  // The double takes bytes 9 to 16, clear of the float in bytes 3 to 6, so both can be read back
  // after both copies.
  memcpy(memory_ + 9, &dbl, 8);
  CallOutcome f = Run(L"NumGet", {Addr(), I4(3), Str(L"f")});
  EXPECT_EQ(f.result.vt, VT_R8);
  // The float nearest 0.1 is not the double nearest 0.1, so the expected value has to be widened
  // from 0.1f; a plain 0.1 would not match.
  EXPECT_EQ(f.result.dblVal, static_cast<double>(0.1f));
  CallOutcome d = Run(L"NumGet", {Addr(), I4(9), Str(L"double")});
  EXPECT_EQ(d.result.vt, VT_R8);
  EXPECT_EQ(d.result.dblVal, -2.75);
}

TEST_F(NumericAccess, FormsByArgumentCount) {
  // Three groups of four bytes tell the offsets apart: -1 at 0, 1 at 4 and 0x1234FFFE at 8. The
  // last one also depends on the width: t reads 0xFFFE there and n reads -2.
  const uint8_t pattern[12] = {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0x34, 0x12};
  memcpy(memory_, pattern, sizeof pattern);
  EXPECT_EQ(Run(L"NumGet", {Addr()}).Int(), -1);                             // signed 32-bit by default
  EXPECT_EQ(Run(L"NumGet", {Addr(), Str(L"t")}).Int(), 65535);              // type text, offset 0
  // With two arguments the kind of the second decides its role: a number is an offset read with
  // the default letter, a string is the type at offset 0.
  EXPECT_EQ(Run(L"NumGet", {Addr(), I4(8)}).Int(), 0x1234FFFE);             // offset, letter l
  // A double is accepted as an offset when it is whole; NumGetFailures shows 1.5 being refused.
  EXPECT_EQ(Run(L"NumGet", {Addr(), R8(8.0)}).Int(), 0x1234FFFE);
  EXPECT_EQ(Run(L"NumGet", {Addr(), I4(8), Str(L"t")}).Int(), 0xFFFE);      // offset and type
  // Address 8 with offset -4 lands on byte 4, which holds 01.
  EXPECT_EQ(Run(L"NumGet", {Addr(8), I4(-4), Str(L"b")}).Int(), 1);         // negative offset
  EXPECT_EQ(Run(L"NumGet", {Addr(8), I4(-8)}).Int(), -1);
  // Script variables arrive by reference; typed references are read through too.
  VARIANT type = Str(L"n");
  VARIANT offset = I4(8);
  EXPECT_EQ(Run(L"NumGet", {Addr(), Ref(&type)}).Int(), -1);
  EXPECT_EQ(Run(L"NumGet", {Addr(), Ref(&offset)}).Int(), 0x1234FFFE);
  EXPECT_EQ(Run(L"NumGet", {Addr(), Ref(&offset), Ref(&type)}).Int(), -2);
  // The reference points into type, so type may be cleared only after this call.
  EXPECT_EQ(Run(L"NumGet", {Addr(), TypedRefToString(&type.bstrVal)}).Int(), -1);
  VariantClear(&type);
}

TEST_F(NumericAccess, NumGetFailures) {
  struct Case {
    const char* what;
    std::vector<VARIANT> args;
    WORD messageId;
  };
  std::vector<Case> cases;
  // In the short form a string is taken as a type even when it looks like a number, so "8" is
  // never tried as an offset.
  cases.push_back({"digit type text is no letter", {Addr(), Str(L"8")}, kBadParameterType});
  // In the full form the middle argument can only be the offset, and a string there is refused
  // instead of being converted.
  cases.push_back({"string offset in the full form", {Addr(), Str(L"4"), Str(L"l")}, kTypeMismatch});
  cases.push_back({"uppercase type", {Addr(), Str(L"L")}, kBadParameterType});
  cases.push_back({"empty type", {Addr(), Str(L"")}, kBadParameterType});
  // The same null string gets a different message in each form: a bad type here, an invalid
  // argument in the full form of the next row.
  cases.push_back({"null string type, short form", {Addr(), Str(nullptr)}, kBadParameterType});
  cases.push_back({"null type, full form", {Addr(), I4(0), Str(nullptr)}, kInvalidArgument});
  cases.push_back({"zero type, full form", {Addr(), I4(0), I4(0)}, kInvalidArgument});
  cases.push_back({"no type letter", {Addr(), Str(L"x")}, kBadParameterType});
  cases.push_back({"string letter s", {Addr(), Str(L"s")}, kBadParameterType});
  cases.push_back({"string letter w", {Addr(), Str(L"w")}, kBadParameterType});
  cases.push_back({"string letter y", {Addr(), Str(L"y")}, kBadParameterType});
  cases.push_back({"string letter z", {Addr(), Str(L"z")}, kBadParameterType});
  cases.push_back({"variant letter", {Addr(), Str(L"v")}, kBadParameterType});
  // An empty second argument does not count as left out: the call fails instead of falling back to
  // offset 0.
  cases.push_back({"empty offset", {Addr(), Empty()}, kTypeMismatch});
  cases.push_back({"fractional offset", {Addr(), R8(1.5)}, kOutOfRange});
  cases.push_back({"offset beyond 64 bits", {Addr(), R8(1e30)}, kOutOfRange});
  for (Case& c : cases) {
    CallOutcome outcome = Run(L"NumGet", c.args);
    EXPECT_EQ(outcome.hr, DISP_E_EXCEPTION) << c.what;
    EXPECT_EQ(outcome.excep.wCode, c.messageId) << c.what;
  }
  // Without EXCEPINFO the failure's own code comes back.
  EXPECT_EQ(Run(L"NumGet", {Addr(), Str(L"L")}, false).hr, E_INVALIDARG);
  // A wrong argument count is returned as the HRESULT itself, not as DISP_E_EXCEPTION. None and
  // four are refused; FormsByArgumentCount covers one to three.
  EXPECT_EQ(Run(L"NumGet", {}).hr, DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Run(L"NumGet", {Addr(), I4(0), Str(L"l"), I4(0)}).hr, DISP_E_BADPARAMCOUNT);
}

TEST_F(NumericAccess, ByReferenceArrayAsSecondArgumentIsRefused) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, 2);
  VARIANT arrayRef;
  VariantInit(&arrayRef);
  arrayRef.vt = VT_BYREF | VT_ARRAY | VT_I4;
  // Only the address of the local pointer is lent, so the same variant serves both calls and the
  // array is destroyed once, at the end.
  arrayRef.pparray = &array;
  ExpectFailure(Run(L"NumGet", {Addr(), arrayRef}), kTypeMismatch);
  // NumPut takes the value first, so the array again stands right after the address, where an
  // offset or a type is expected.
  ExpectFailure(Run(L"NumPut", {I4(1), Addr(), arrayRef}), kTypeMismatch);
  ExpectUntouched();
  SafeArrayDestroy(array);
}

TEST_F(NumericAccess, NumGetWithoutResultReadsNothing) {
  // Address 0 would fault if it were read; bad texts would fail if they were looked at.
  EXPECT_EQ(Run(L"NumGet", {UI8(0)}, true, false).hr, S_OK);
  // The last flag asks for no result. The same "L" fails with kBadParameterType in NumGetFailures,
  // where a result is wanted.
  EXPECT_EQ(Run(L"NumGet", {UI8(0), Str(L"L")}, true, false).hr, S_OK);
  EXPECT_EQ(Run(L"NumGet", {UI8(0), Str(L"4"), Str(nullptr)}, true, false).hr, S_OK);
}

TEST_F(NumericAccess, WritesEachWidthAndReturnsTheEnd) {
  struct Case {
    std::vector<VARIANT> args;
    size_t end;                    // offset of the returned address
    std::vector<uint8_t> bytes;    // memory_[0..] afterwards (rest stays AA)
  };
  std::vector<Case> cases;
  // Each row expects one AA after the written bytes, so a write wider than its letter fails the
  // comparison.
  cases.push_back({{I4(255), Addr(), Str(L"b")}, 1, {0xFF, 0xAA}});
  cases.push_back({{I4(-128), Addr(), Str(L"c")}, 1, {0x80, 0xAA}});
  cases.push_back({{I4(-1), Addr()}, 4, {0xFF, 0xFF, 0xFF, 0xFF, 0xAA}});
  cases.push_back({{R8(4294967295.0), Addr(), Str(L"u")}, 4, {0xFF, 0xFF, 0xFF, 0xFF, 0xAA}});
  cases.push_back({{I4(0x1234), Addr(), Str(L"t")}, 2, {0x34, 0x12, 0xAA}});
  // A number in third place is an offset with the default four-byte type: the write covers bytes 2
  // to 5 and the returned end is 2 + 4 = 6.
  cases.push_back({{I4(7), Addr(), I4(2)}, 6, {0xAA, 0xAA, 0x07, 0x00, 0x00, 0x00, 0xAA}});
  cases.push_back({{I4(1), Addr(4), I4(-4), Str(L"n")}, 2, {0x01, 0x00, 0xAA}});
  cases.push_back({{I8(0x1122334455667788), Addr(), Str(L"q")}, 8,
                   {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0xAA}});
  // A numeric string is converted before it is stored, hexadecimal included: "0x10" becomes 16,
  // the byte 10 followed by seven zeros.
  cases.push_back({{Str(L"0x10"), Addr(), Str(L"m")}, 8, {0x10, 0, 0, 0, 0, 0, 0, 0, 0xAA}});
  cases.push_back({{R8(1.5), Addr(), Str(L"d")}, 8, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 0xAA}});
  // 1.5 is 3FC00000 as a float, stored low byte first at 4 to 7, so bytes 0 to 3 keep their AA and
  // the end is 8.
  cases.push_back({{R8(1.5), Addr(), I4(4), Str(L"f")}, 8, {0xAA, 0xAA, 0xAA, 0xAA, 0x00, 0x00, 0xC0, 0x3F, 0xAA}});
  for (size_t i = 0; i < cases.size(); ++i) {
    // Refilled for each row, since the expected AA bytes would otherwise meet what the row before
    // wrote.
    memset(memory_, 0xAA, sizeof memory_);
    CallOutcome outcome = Run(L"NumPut", cases[i].args);
    ASSERT_EQ(outcome.hr, S_OK) << "case " << i << ": " << std::string(outcome.Description().begin(), outcome.Description().end());
    EXPECT_EQ(static_cast<uint64_t>(outcome.Int()), At(cases[i].end)) << "case " << i;
    EXPECT_EQ(Bytes(memory_, cases[i].bytes.size()), cases[i].bytes) << "case " << i;
  }
  // A script variable arrives by reference and is read through.
  memset(memory_, 0xAA, sizeof memory_);
  VARIANT value = I4(9);
  EXPECT_EQ(Run(L"NumPut", {Ref(&value), Addr(), Str(L"b")}).hr, S_OK);
  EXPECT_EQ(memory_[0], 9);
}

TEST_F(NumericAccess, NumPutFailuresWriteNothing) {
  // One object serves two rows, and the test keeps its single reference until the final Release.
  IDispatch* someObject = CreateObject();
  struct Case {
    const char* what;
    std::vector<VARIANT> args;
    WORD messageId;
  };
  std::vector<Case> cases;
  cases.push_back({"300 for b", {I4(300), Addr(), Str(L"b")}, kOutOfRange});
  cases.push_back({"fraction for l", {R8(2.5), Addr()}, kOutOfRange});
  cases.push_back({"string for s", {Str(L"abc"), Addr(), Str(L"s")}, kBadParameterType});
  cases.push_back({"string for w", {Str(L"abc"), Addr(), Str(L"w")}, kBadParameterType});
  cases.push_back({"string for z", {Str(L"abc"), Addr(), Str(L"z")}, kBadParameterType});
  // The value is examined before the letter s is refused: a number, a string and an object each
  // give a different message. For y the number gets the same message as a string for s.
  cases.push_back({"number for s", {I4(5), Addr(), Str(L"s")}, kOutOfRange});
  cases.push_back({"number for w", {I4(5), Addr(), Str(L"w")}, kOutOfRange});
  cases.push_back({"object for s", {Dispatch(someObject), Addr(), Str(L"s")}, kTypeMismatch});
  cases.push_back({"number for y (not converted)", {I4(5), Addr(), Str(L"y")}, kBadParameterType});
  cases.push_back({"variant letter", {I4(5), Addr(), Str(L"v")}, kBadParameterType});
  cases.push_back({"string for l", {Str(L"abc"), Addr()}, kTypeMismatch});
  cases.push_back({"object for l", {Dispatch(someObject), Addr(), Str(L"l")}, kTypeMismatch});
  // The empty value alone would give kTypeMismatch, as the last row shows, so kBadParameterType
  // here proves that the type is checked first.
  cases.push_back({"uppercase type before the value", {Empty(), Addr(), Str(L"L")}, kBadParameterType});
  cases.push_back({"null type in full form", {I4(1), Addr(), I4(0), Str(nullptr)}, kInvalidArgument});
  cases.push_back({"string offset in full form", {I4(1), Addr(), Str(L"2"), Str(L"b")}, kTypeMismatch});
  cases.push_back({"empty value", {Empty(), Addr(), Str(L"b")}, kTypeMismatch});
  for (Case& c : cases) {
    CallOutcome outcome = Call(object_, L"NumPut", c.args);  // the object is released below, once
    // Frees the strings of the row but skips objects, whose clearing would release a reference the
    // row never took.
    for (VARIANT& v : c.args) if (v.vt != VT_DISPATCH) VariantClear(&v);
    EXPECT_EQ(outcome.hr, DISP_E_EXCEPTION) << c.what;
    EXPECT_EQ(outcome.excep.wCode, c.messageId) << c.what;
    ExpectUntouched();
  }
  someObject->Release();
}

// A string value for s or z is converted (and its failure reported) every call: the copy must be a
// temporary of the call, not a block that stays behind.
TEST_F(NumericAccess, StringConversionOfNumPutLeavesNoMemoryBehind) {
  // Committed memory of the process (Wine reports PrivateUsage as 0, PagefileUsage is kept).
  auto committedBytes = [] {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    // Signed, so that the difference of two readings may also be negative.
    return static_cast<int64_t>(counters.PagefileUsage);
  };
  std::wstring large(2 * 1024 * 1024, L'a');
  VARIANT text = Str(large.c_str());
  // One call before the baseline, so that memory taken once on first use is not counted as growth.
  Run(L"NumPut", {Ref(&text), Addr(), Str(L"s")});
  const int64_t before = committedBytes();
  for (int i = 0; i < 100; ++i) {
    ExpectFailure(Run(L"NumPut", {Ref(&text), Addr(), Str(i % 2 ? L"s" : L"z")}), kBadParameterType);
  }
  const int64_t grown = committedBytes() - before;
  // Copies left behind would add about 200 MB, or 100 MB if only one of the two letters kept them,
  // so 32 MB leaves room for unrelated allocations and still catches either.
  EXPECT_LT(grown, 32 * 1024 * 1024) << "100 conversions of 2 MB left " << grown << " bytes behind";
  VariantClear(&text);
  ExpectUntouched();
}
