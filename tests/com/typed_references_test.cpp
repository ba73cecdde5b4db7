// Outputs through typed references, as VBA passes its typed variables: VT_BYREF with the variable's
// own type, pointing at the variable's own storage (a Long is 4 bytes, an Integer 2). The native
// function gets an 8-byte cell holding the incoming value, as for any output cell; a successful
// call writes the output back into the caller's storage in the reference's own type and touches
// nothing beyond its width; an output the type cannot hold fails the call with 1033 and leaves
// every variable as it was.
#include <gtest/gtest.h>
#include <windows.h>
#include <oleauto.h>
#include <string.h>
#include <string>
#include <vector>
#include "com/call_support.h"
#include "com/com_client.h"
#include "com/test_dispatch.h"
#include "fixtures/fixture_records.h"
#include "unit/object_fixture.h"

using namespace comtest;
using calltest::RegisterFixtureExport;

namespace {

constexpr bool k64 = sizeof(void*) == 8;
// How VBA passes LongPtr: VT_I8 in 64-bit Office, VT_I4 in 32-bit Office.
constexpr VARTYPE kLongPtr = k64 ? VT_I8 : VT_I4;
constexpr unsigned char kGuard = 0xA5;

class CountedDispatch final : public TestDispatch {
 public:
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
};

uint64_t DoubleBits(double value) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  return bits;
}

uint64_t FloatBits(float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof bits);
  return bits;
}

uint64_t Signed(int64_t value) { return static_cast<uint64_t>(value); }

unsigned StorageWidth(VARTYPE type) {
  switch (type) {
    case VT_UI1: return 1;
    case VT_I2: case VT_BOOL: return 2;
    case VT_I4: case VT_R4: return 4;
    default: return 8;  // VT_I8, VT_R8, VT_CY, VT_DATE
  }
}

unsigned LetterWidth(char letter) {
  switch (letter) {
    case 'B': case 'C': return 1;
    case 'N': case 'T': return 2;
    case 'L': case 'U': case 'F': return 4;
    case 'H': case 'P': return sizeof(void*);
    default: return 8;  // M, Q, D
  }
}

VARIANT Typed(VARTYPE type, void* storage) {
  VARIANT reference;
  VariantInit(&reference);
  reference.vt = VT_BYREF | type;
  reference.byref = storage;
  return reference;
}

// A VBA variable: its bytes, then guard bytes that no write-back may reach.
struct Variable {
  unsigned char bytes[16];
  Variable(uint64_t value, unsigned width) {
    memset(bytes, kGuard, sizeof bytes);
    memcpy(bytes, &value, width);
  }
  uint64_t Value(unsigned width) const {
    uint64_t value = 0;
    memcpy(&value, bytes, width);
    return value;
  }
  bool GuardIntact(unsigned width) const {
    for (unsigned i = width; i < sizeof bytes; ++i) {
      if (bytes[i] != kGuard) return false;
    }
    return true;
  }
};

class TypedReferences : public testsupport::ObjectFixture<IDispatch, &comtest::CreateObject> {
 protected:
  void SetUp() override {
    ObjectFixture::SetUp();
    if (HasFatalFailure()) return;
    cellOnEntry_ = fixture::Data<uint64_t>("FixtureCellOnEntry");
    ASSERT_NE(cellOnEntry_, nullptr);
  }
  // FixtureStoreCell(cell, value, width) with the cell's letter.
  DISPID StoreCell(char letter) {
    const std::wstring signature = std::wstring(L"i=") + wchar_t(letter) + L"ml";
    const std::wstring name = std::wstring(L"Store") + wchar_t(letter);
    return RegisterFixtureExport(object_, "FixtureStoreCell", {signature.c_str(), L"r=l"}, name.c_str());
  }

  uint64_t* cellOnEntry_ = nullptr;
};

struct Case {
  const char* form;      // the VBA declaration
  VARTYPE type;          // what VBA sends it as, under VT_BYREF
  char letter;
  uint64_t incoming;     // the variable's bits before the call
  uint64_t cellOnEntry;  // what the native function finds in its 8-byte cell
  uint64_t written;      // what the function stores there, in the letter's width
  uint64_t expected;     // the variable's bits after the call
  bool fails;            // 1033: the reference's type cannot hold the output; the variable stays
};

TEST_F(TypedReferences, EveryOutputLetterWritesBackInTheReferencesOwnType) {
  const uint64_t twoTo53Plus1 = (uint64_t{1} << 53) + 1;
  const uint64_t highPointer = k64 ? 0x8000000000000010ull : 0x80000010ull;
  const std::vector<Case> cases = {
      {"Long", VT_I4, 'L', Signed(-7) & 0xFFFFFFFF, Signed(-7), 123456, 123456, false},
      {"Long", VT_I4, 'D', 4, DoubleBits(4.0), DoubleBits(3.0), 3, false},
      {"Long, a fraction", VT_I4, 'D', 4, DoubleBits(4.0), DoubleBits(2.5), 0, true},
      {"Long, above its range", VT_I4, 'U', 5, 5, 0xFFFFFFFF, 0, true},
      {"Integer", VT_I2, 'L', 5, 5, 300, 300, false},
      {"Integer, above its range", VT_I2, 'L', 5, 5, 40000, 0, true},
      {"Integer", VT_I2, 'N', 0xFFFE, Signed(-2), 0x8001, 0x8001, false},
      {"Byte", VT_UI1, 'B', 9, 9, 200, 200, false},
      {"Byte, negative", VT_UI1, 'L', 9, 9, 0xFFFFFFFF, 0, true},
      {"Double", VT_R8, 'D', DoubleBits(1.5), DoubleBits(1.5), DoubleBits(2.25), DoubleBits(2.25), false},
      {"Double", VT_R8, 'L', DoubleBits(6.0), 6, 42, DoubleBits(42.0), false},
      {"Double, inexact", VT_R8, 'M', DoubleBits(0.0), 0, twoTo53Plus1, 0, true},
      {"Single", VT_R4, 'F', FloatBits(0.5f), FloatBits(0.5f), FloatBits(0.75f), FloatBits(0.75f), false},
      {"Single, beyond its range", VT_R4, 'D', FloatBits(0.5f), DoubleBits(0.5), DoubleBits(1e300), 0, true},
      {"Single, inexact", VT_R4, 'L', FloatBits(2.0f), 2, 16777217, 0, true},
      {"LongLong", VT_I8, 'M', 1, 1, twoTo53Plus1, twoTo53Plus1, false},
      {"LongLong, above its range", VT_I8, 'Q', 1, 1, ~uint64_t{0}, 0, true},
      {"LongPtr, by width", kLongPtr, 'P', 3, 3, highPointer, highPointer, false},
      {"LongPtr", kLongPtr, 'H', k64 ? ~uint64_t{0} : 0xFFFFFFFF, ~uint64_t{0}, 5, 5, false},
      {"Boolean", VT_BOOL, 'L', 0xFFFF, ~uint64_t{0}, 0, 0, false},
      {"Boolean", VT_BOOL, 'L', 0, 0, 2, 0xFFFF, false},
      {"Currency", VT_CY, 'L', 12345, 12345, 7, 70000, false},
      {"Currency", VT_CY, 'D', 0, 0, DoubleBits(-2.5), Signed(-25000), false},
      {"Currency, five decimals", VT_CY, 'D', 0, 0, DoubleBits(1.23456), 0, true},
      {"Date", VT_DATE, 'D', DoubleBits(45000.0), DoubleBits(45000.0), DoubleBits(45000.5), DoubleBits(45000.5), false},
      {"Date, after 9999", VT_DATE, 'D', DoubleBits(45000.0), DoubleBits(45000.0), DoubleBits(1e7), 0, true},
  };
  for (const Case& c : cases) {
    const std::string where = std::string(c.form) + " (" + c.letter + ")";
    const unsigned width = StorageWidth(c.type);
    Variable variable(c.incoming, width);
    *cellOnEntry_ = 0x0BADull;
    CallOutcome outcome = CallId(object_, StoreCell(c.letter),
                                 {Typed(c.type, variable.bytes), I8(static_cast<int64_t>(c.written)),
                                  I4(static_cast<int32_t>(LetterWidth(c.letter)))});
    EXPECT_EQ(*cellOnEntry_, c.cellOnEntry) << where << ": the native function's cell";
    if (c.fails) {
      EXPECT_EQ(outcome.hr, DISP_E_EXCEPTION) << where;
      EXPECT_EQ(outcome.excep.wCode, 1033) << where;
      EXPECT_EQ(outcome.result.vt, VT_EMPTY) << where << ": no result";
      EXPECT_EQ(variable.Value(width), c.incoming) << where << ": the variable stays";
    } else {
      EXPECT_EQ(outcome.hr, S_OK) << where;
      EXPECT_EQ(variable.Value(width), c.expected) << where;
    }
    EXPECT_TRUE(variable.GuardIntact(width)) << where << ": written beyond the variable";
  }
}

// Sixteen outputs through typed references take their values back (the function writes none);
// a seventeenth fails with 1036 before the call and leaves every variable as it was.
TEST_F(TypedReferences, SixteenOutputsGoBackAndASeventeenthRestoresThemAll) {
  for (const int count : {16, 17}) {
    const std::wstring signature = L"i=" + std::wstring(static_cast<size_t>(count), L'N');
    const std::wstring name = L"Outputs" + std::to_wstring(count);
    DISPID id = RegisterFixtureExport(object_, "FixtureFooA", {signature.c_str(), L"r=l"}, name.c_str());
    std::vector<Variable> variables;
    for (int i = 0; i < count; ++i) variables.emplace_back(Signed(-100 - i) & 0xFFFF, 2);
    std::vector<VARIANT> arguments;
    for (Variable& variable : variables) arguments.push_back(Typed(VT_I2, variable.bytes));
    CallOutcome outcome = CallId(object_, id, arguments);
    if (count == 16) {
      EXPECT_EQ(outcome.hr, S_OK);
    } else {
      EXPECT_EQ(outcome.hr, DISP_E_EXCEPTION);
      EXPECT_EQ(outcome.excep.wCode, 1036);
    }
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(variables[i].Value(2), Signed(-100 - i) & 0xFFFF) << count << " outputs, #" << i;
      EXPECT_TRUE(variables[i].GuardIntact(2)) << count << " outputs, #" << i;
    }
  }
}

// FixtureWriteOutputs(int*, double*) writes 7 and 2.5; outputs convert from the last argument to
// the first, so the double's is ready when the first output turns out not to fit its variable. Then
// nothing is written: neither the double's variable (a Double or a variant) nor the first.
TEST_F(TypedReferences, AnOutputThatCannotGoBackLeavesEveryVariableUnwritten) {
  DISPID id = RegisterFixtureExport(object_, "FixtureWriteOutputs", {L"i=ND", L"r=l"});
  // A Boolean takes the 7 as True: the call succeeds and writes both.
  Variable flag(0, 2), real(DoubleBits(1.0), 8);
  EXPECT_EQ(CallId(object_, id, {Typed(VT_BOOL, flag.bytes), Typed(VT_R8, real.bytes)}).hr, S_OK);
  EXPECT_EQ(flag.Value(2), 0xFFFFu);
  EXPECT_EQ(real.Value(8), DoubleBits(2.5));

  // 2.5 into a Byte fails first; the Long stays.
  Variable longValue(0, 4), byteValue(3, 1);
  CallOutcome first = CallId(object_, id, {Typed(VT_I4, longValue.bytes), Typed(VT_UI1, byteValue.bytes)});
  EXPECT_EQ(first.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(first.excep.wCode, 1033);
  EXPECT_EQ(longValue.Value(4), 0u);
  EXPECT_EQ(byteValue.Value(1), 3u);

  // An Object cannot take the first output's 7, after the double converted.
  CountedDispatch object;
  IDispatch* held = &object;
  Variable second(DoubleBits(1.0), 8);
  VARIANT variant = R8(1.0);
  CallOutcome viaDouble = CallId(object_, id, {Typed(VT_DISPATCH, &held), Typed(VT_R8, second.bytes)});
  EXPECT_EQ(viaDouble.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(viaDouble.excep.wCode, 1033);
  EXPECT_EQ(second.Value(8), DoubleBits(1.0));
  CallOutcome viaVariant = CallId(object_, id, {Typed(VT_DISPATCH, &held), Ref(&variant)});
  EXPECT_EQ(viaVariant.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(variant.vt, VT_R8);
  EXPECT_EQ(variant.dblVal, 1.0);
  EXPECT_EQ(held, &object);
  EXPECT_EQ(object.References(), 1);
}

// Output strings through VT_BYREF|VT_BSTR: the function writes into the caller's own string (W as
// it is, S, Z and Y converted in place) and the caller's string holds the new text afterwards, its
// length adjusted. FixtureStressRewrite(wide, ansi, total) flips the case of the wide text, reverses
// the other and adds both lengths to the cell.
TEST_F(TypedReferences, OutputStringsWriteTheirTextIntoTheCallersString) {
  for (const char second : {'S', 'Z', 'Y'}) {
    const std::wstring signature = std::wstring(L"i=W") + wchar_t(second) + L"L";
    const std::wstring name = std::wstring(L"Rewrite") + wchar_t(second);
    DISPID id = RegisterFixtureExport(object_, "FixtureStressRewrite", {signature.c_str(), L"r=l"}, name.c_str());
    BSTR wide = SysAllocString(L"abcD  ");
    BSTR other = SysAllocString(L"xyz");
    wide[4] = 0;  // a text shorter than its string, as after Space
    LONG total = 10;
    CallOutcome outcome =
        CallId(object_, id, {Typed(VT_BSTR, &wide), Typed(VT_BSTR, &other), Typed(VT_I4, &total)});
    const std::string where(1, second);
    EXPECT_EQ(outcome.hr, S_OK) << where;
    EXPECT_TRUE(std::wstring(wide) == L"ABCd") << where;
    EXPECT_EQ(SysStringLen(wide), 4u) << where;
    EXPECT_TRUE(std::wstring(other) == L"zyx") << where;
    EXPECT_EQ(SysStringLen(other), 3u) << where;
    EXPECT_EQ(total, 17) << where;

    // The cell's sum does not fit an Integer: the converted string is put back as it was.
    SHORT small = 32767;
    CallOutcome failed =
        CallId(object_, id, {Typed(VT_BSTR, &wide), Typed(VT_BSTR, &other), Typed(VT_I2, &small)});
    EXPECT_EQ(failed.hr, DISP_E_EXCEPTION) << where;
    EXPECT_EQ(failed.excep.wCode, 1033) << where;
    EXPECT_TRUE(std::wstring(other) == L"zyx") << where;
    EXPECT_EQ(SysStringLen(other), 3u) << where;
    EXPECT_EQ(small, 32767) << where;
    SysFreeString(wide);
    SysFreeString(other);
  }
}

// A String or an Object through a cell as wide as a pointer is an in/out pointer: the function
// gets the address of the pointer (a BSTR*, an IUnknown**), and the variable keeps its type and
// takes the pointer the function left. Through a narrower cell the string or object cannot take
// a number back: 1033, and the variable stays.
TEST_F(TypedReferences, StringsAndObjectsTakeBackTheInOutPointer) {
  DISPID swap = RegisterFixtureExport(object_, "FixtureSwapObject", {L"i=Pp", L"r=l"});
  CountedDispatch first, second;
  IDispatch* held = &first;
  first.AddRef();  // the variable's reference
  ASSERT_EQ(CallId(object_, swap, {Typed(VT_DISPATCH, &held), Dispatch(&second)}).hr, S_OK);
  EXPECT_EQ(held, &second);
  EXPECT_EQ(first.References(), 1) << "the function released the variable's object";
  EXPECT_EQ(second.References(), 2) << "the variable holds the replacement";
  ASSERT_EQ(CallId(object_, swap, {Typed(VT_DISPATCH, &held), Null()}).hr, S_OK);
  EXPECT_EQ(held, nullptr) << "Nothing";
  EXPECT_EQ(second.References(), 1);

  HMODULE oleaut = GetModuleHandleW(L"oleaut32.dll");
  ASSERT_NE(oleaut, nullptr);
  DISPID realloc = calltest::RegisterAt(object_, reinterpret_cast<const void*>(GetProcAddress(oleaut, "SysReAllocString")),
                                        L"SysReAllocString", {L"i=Pw", L"r=l"});
  BSTR text = SysAllocString(L"old text");
  VARIANT replacement = Str(L"new");
  ASSERT_EQ(CallId(object_, realloc, {Typed(VT_BSTR, &text), replacement}).Int(), 1);
  EXPECT_TRUE(text != nullptr && std::wstring(text) == L"new");
  SysFreeString(text);  // the only free of either string: Wine's heap warnings see a second one
  VariantClear(&replacement);

  DISPID narrow = RegisterFixtureExport(object_, "FixtureStoreCell", {L"i=Nml", L"r=l"}, L"StoreNarrow");
  BSTR kept = SysAllocString(L"kept");
  held = &first;
  for (VARIANT reference : {Typed(VT_BSTR, &kept), Typed(VT_DISPATCH, &held)}) {
    CallOutcome outcome = CallId(object_, narrow, {reference, I8(7), I4(2)});
    EXPECT_EQ(outcome.hr, DISP_E_EXCEPTION) << reference.vt;
    EXPECT_EQ(outcome.excep.wCode, 1033) << reference.vt;
  }
  EXPECT_TRUE(std::wstring(kept) == L"kept");
  EXPECT_EQ(held, &first);
  EXPECT_EQ(first.References(), 1);
  SysFreeString(kept);
}

}  // namespace
