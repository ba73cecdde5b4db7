// In/out pointers: an output cell of an integer letter as wide as a pointer whose variable held a
// string, an object or an array holds that value's pointer, so the native function receives the
// address of the pointer and may free or replace what it points at. The bridge then releases
// nothing: the value is the native function's, and the variable holds whatever pointer the function
// left in the cell, as a number. Narrower cells cannot carry a pointer: what their variables held
// is still released.
//
// A string freed twice is invisible to this program while oleaut32 caches freed strings; the
// ctest entry com-in-out runs this suite (with the output leak and hostile tests) with the cache
// off and Wine's heap warnings on, and fails on any warning (tests/check-heap-warnings).
#include <gtest/gtest.h>
#include <windows.h>
#include <oleauto.h>
#include <string>
#include <vector>
#include "com/call_support.h"
#include "com/com_client.h"
#include "com/test_dispatch.h"
#include "fixtures/fixture_records.h"
#include "unit/object_fixture.h"

using namespace comtest;
using calltest::RegisterAt;
using calltest::RegisterFixtureExport;

namespace {

// The test program has the server's bitness.
constexpr unsigned kPointerBits = sizeof(void*) * 8;
// The integer letters as wide as a pointer, and the narrower ones, of this build.
const char* const kPointerWideLetters = kPointerBits == 64 ? "PHMQ" : "PHLU";
const char* const kNarrowLetters = kPointerBits == 64 ? "LUNTBC" : "NTBC";

class CountedObject final : public TestDispatch {
 public:
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
};

// The pointer a variable holds as a number after the write-back of a pointer-wide cell: the bits of
// the number's integer value, cut to the pointer's width (an H or L cell of the 32-bit build comes
// back signed).
bool AddressIn(const VARIANT& value, uintptr_t* address) {
  int64_t bits = 0;
  switch (value.vt) {
    case VT_I4: bits = value.lVal; break;
    case VT_I8: bits = value.llVal; break;
    case VT_UI8: bits = static_cast<int64_t>(value.ullVal); break;
    case VT_R8: bits = static_cast<int64_t>(static_cast<uint64_t>(value.dblVal)); break;
    default: return false;
  }
  *address = static_cast<uintptr_t>(bits);
  return true;
}

std::string Where(char letter, const char* what) { return std::string(1, letter) + ": " + what; }

// Invoke with the entries as given (rgvarg order: last argument first), so that a test sees what
// the call left in a by-value entry.
HRESULT InvokeEntries(IDispatch* object, DISPID id, VARIANT* reversed, UINT count, VARIANT* result) {
  DISPPARAMS params = {reversed, nullptr, count, 0};
  return object->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, result, nullptr, nullptr);
}

class InOutPointers : public testsupport::ObjectFixture<IDispatch, &comtest::CreateObject> {
 protected:
  DISPID RegisterReAlloc(char letter) {
    const std::wstring signature = std::wstring(L"i=") + static_cast<wchar_t>(letter) + L"w";
    const std::wstring name = std::wstring(L"ReAlloc") + static_cast<wchar_t>(letter);
    void* address = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"oleaut32.dll"), "SysReAllocString"));
    return RegisterAt(object_, address, name.c_str(), {signature.c_str(), L"r=l"});
  }

  // Checks that value holds, as a number, the address of a string whose text is "new", and frees it.
  // (SysReAllocString may shrink the old string in place, so the address may be the old one.)
  static void ExpectNewStringAndFreeIt(const VARIANT& value, const std::string& where) {
    uintptr_t address = 0;
    ASSERT_TRUE(AddressIn(value, &address)) << where << ": vt " << value.vt;
    BSTR now = reinterpret_cast<BSTR>(address);
    ASSERT_NE(now, nullptr) << where;
    EXPECT_EQ(SysStringLen(now), 3u) << where;
    EXPECT_TRUE(std::wstring(now) == L"new") << where;
    SysFreeString(now);
  }
};

// SysReAllocString frees the string its cell points at and stores a new one there: the variable,
// passed by reference, ends holding the new string's address, and the old string is freed once.
TEST_F(InOutPointers, SysReAllocStringThroughAVariableFreesTheOldStringOnce) {
  for (const char* letter = kPointerWideLetters; *letter != 0; ++letter) {
    const DISPID id = RegisterReAlloc(*letter);
    VARIANT variable = Str(L"old text");
    CallOutcome outcome = CallId(object_, id, {Ref(&variable), Str(L"new")});
    ASSERT_EQ(outcome.hr, S_OK) << *letter;
    EXPECT_EQ(outcome.Int(), 1) << *letter;
    ExpectNewStringAndFreeIt(variable, Where(*letter, "by reference"));
  }
}

// The same for a by-value entry: the entry the caller clears afterwards holds the new string's
// address as the number it became.
TEST_F(InOutPointers, SysReAllocStringThroughAByValueEntryFreesTheOldStringOnce) {
  for (const char* letter = kPointerWideLetters; *letter != 0; ++letter) {
    const DISPID id = RegisterReAlloc(*letter);
    VARIANT entries[2] = {Str(L"new"), Str(L"old text")};  // rgvarg order
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(InvokeEntries(object_, id, entries, 2, &result), S_OK) << *letter;
    EXPECT_EQ(result.lVal, 1) << *letter;
    ExpectNewStringAndFreeIt(entries[1], Where(*letter, "by value"));
    VariantClear(&entries[0]);
    VariantClear(&entries[1]);
  }
}

// An in/out IUnknown**: the native function releases the object its cell points at and stores a
// replacement (null, or another object with a reference of its own). The first object is released
// exactly once, by the native function; the variable holds the replacement's address, and its
// reference is the script's to give back.
TEST_F(InOutPointers, ObjectReplacedThroughItsCellIsReleasedOnceByTheNativeFunction) {
  void* swap = fixture::Export("FixtureSwapObject");
  ASSERT_NE(swap, nullptr);
  for (const char* letter = kPointerWideLetters; *letter != 0; ++letter) {
    const std::wstring signature = std::wstring(L"i=") + static_cast<wchar_t>(*letter) + L"p";
    const std::wstring name = std::wstring(L"Swap") + static_cast<wchar_t>(*letter);
    const DISPID id = RegisterAt(object_, swap, name.c_str(), {signature.c_str(), L"r=l"});
    for (bool replaced : {false, true}) {
      const std::string where = Where(*letter, replaced ? "replaced by an object" : "replaced by null");
      CountedObject first, second;
      first.AddRef();  // the variable's reference
      VARIANT variable = Dispatch(&first);
      VARIANT replacement = replaced ? Ptr(static_cast<IDispatch*>(&second)) : Null();
      ASSERT_EQ(CallId(object_, id, {Ref(&variable), replacement}).hr, S_OK) << where;
      EXPECT_EQ(first.References(), 1) << where << ": released once, by the native function";
      uintptr_t address = ~uintptr_t{0};
      ASSERT_TRUE(AddressIn(variable, &address)) << where << ": vt " << variable.vt;
      EXPECT_EQ(address, replaced ? reinterpret_cast<uintptr_t>(static_cast<IUnknown*>(&second)) : 0u) << where;
      EXPECT_EQ(second.References(), replaced ? 2 : 1) << where;
      if (replaced) second.Release();
    }
  }
}

// An in/out SAFEARRAY**: the native function takes the array (it is then the fixture's to give
// back) and clears the cell. The bridge does not destroy the array: its element, an object, keeps
// the reference the array holds until the test destroys the array it takes back from the fixture.
TEST_F(InOutPointers, ArrayTakenThroughItsCellIsNotDestroyedByTheBridge) {
  void* take = fixture::Export("FixtureTakeArray");
  SAFEARRAY** taken = fixture::Data<SAFEARRAY*>("FixtureTakenArray");
  ASSERT_NE(take, nullptr);
  ASSERT_NE(taken, nullptr);
  for (const char* letter = kPointerWideLetters; *letter != 0; ++letter) {
    const std::wstring signature = std::wstring(L"i=") + static_cast<wchar_t>(*letter);
    const std::wstring name = std::wstring(L"Take") + static_cast<wchar_t>(*letter);
    const DISPID id = RegisterAt(object_, take, name.c_str(), {signature.c_str(), L"r=l"});
    CountedObject element;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UNKNOWN, 0, 1);
    ASSERT_NE(array, nullptr);
    LONG index = 0;
    ASSERT_EQ(SafeArrayPutElement(array, &index, static_cast<IUnknown*>(&element)), S_OK);
    ASSERT_EQ(element.References(), 2);
    VARIANT variable;
    VariantInit(&variable);
    variable.vt = VT_ARRAY | VT_UNKNOWN;
    variable.parray = array;
    *taken = nullptr;
    ASSERT_EQ(CallId(object_, id, {Ref(&variable)}).hr, S_OK) << *letter;
    EXPECT_EQ(*taken, array) << *letter;
    EXPECT_EQ(element.References(), 2) << *letter << ": the taken array still holds its element";
    uintptr_t address = ~uintptr_t{0};
    ASSERT_TRUE(AddressIn(variable, &address)) << *letter << ": vt " << variable.vt;
    EXPECT_EQ(address, 0u) << *letter;
    if (*taken == array) SafeArrayDestroy(array);
    EXPECT_EQ(element.References(), 1) << *letter;
  }
}

// Narrower cells: the native function wrote a number, which replaced the variable's object; the
// bridge releases the object (the variable's reference), once.
TEST_F(InOutPointers, NarrowCellsStillReleaseWhatTheirVariablesHeld) {
  for (const char* letter = kNarrowLetters; *letter != 0; ++letter) {
    const std::wstring signature = std::wstring(L"i=") + static_cast<wchar_t>(*letter) + L"D";
    const std::wstring name = std::wstring(L"Narrow") + static_cast<wchar_t>(*letter);
    const DISPID id = RegisterFixtureExport(object_, "FixtureWriteOutputs", {signature.c_str(), L"r=l"}, name.c_str());
    CountedObject held;
    held.AddRef();  // the variable's reference
    VARIANT variable = Dispatch(&held);
    VARIANT real = R8(0);
    ASSERT_EQ(CallId(object_, id, {Ref(&variable), Ref(&real)}).hr, S_OK) << *letter;
    EXPECT_EQ(held.References(), 1) << *letter;
    EXPECT_EQ(variable.vt, VT_I4) << *letter;
    EXPECT_EQ(variable.lVal, 7) << *letter;
  }
}

}  // namespace
