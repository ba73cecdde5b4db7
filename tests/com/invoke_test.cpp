// Invoke's paths: refused calls, failures with and without EXCEPINFO, results and outputs, the
// temporaries of a call, and the clearing and saving of the last error.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "com/call_support.h"
#include "com/com_client.h"
#include "com/test_dispatch.h"
#include "fixtures/fixture_records.h"
#include "unit/object_fixture.h"

using namespace comtest;
using calltest::RawInvoke;
using calltest::RegisterFixtureExport;
using calltest::Untouched;

namespace {

constexpr int32_t kSentinel = 0x5EE1;

class InvokeTest : public testsupport::ObjectFixture<IDispatch, &comtest::CreateObject> {
 protected:
  void SetUp() override {
    ObjectFixture::SetUp();
    if (HasFatalFailure()) return;
    calls_ = fixture::Data<volatile LONG>("FixtureCallCount");
    ASSERT_NE(calls_, nullptr);
  }
  LONG Calls() const { return *calls_; }
  int64_t LastError() { return Call(object_, L"LastError").Int(); }

  volatile LONG* calls_ = nullptr;
};

// Leaves three values on this thread's x87 register stack.
void DirtyX87() { __asm__ volatile("fld1\n\tfld1\n\tfld1" ::: "memory"); }

TEST_F(InvokeTest, InterfaceOtherThanNullIsRefusedBeforeAnythingRuns) {
  DISPID id = RegisterFixtureExport(object_, "FixtureKeepLastError", {L"r=l"});
  LONG before = Calls();
  VARIANT result = I4(kSentinel);
  EXCEPINFO excep = {};
  DirtyX87();
  EXPECT_EQ(RawInvoke(object_, id, {}, &result, &excep, IID_IDispatch), DISP_E_UNKNOWNINTERFACE);
  EXPECT_EQ(fixture::X87TagWord(), 0xFFFF);
  EXPECT_EQ(Calls(), before);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, kSentinel);
  EXPECT_TRUE(Untouched(excep));
}

TEST_F(InvokeTest, UnknownDispatchIdentifiersAreNotFound) {
  for (DISPID id : {5, 7, 11, 16, 239, 256, 257, -1}) {
    VARIANT result = I4(kSentinel);
    EXCEPINFO excep = {};
    DirtyX87();
    EXPECT_EQ(RawInvoke(object_, id, {}, &result, &excep), DISP_E_MEMBERNOTFOUND) << id;
    EXPECT_EQ(fixture::X87TagWord(), 0xFFFF) << id;
    EXPECT_EQ(result.lVal, kSentinel);
    EXPECT_TRUE(Untouched(excep));
  }
  // The first registration takes 256, which is then found; 257 still is not.
  DISPID id = RegisterFixtureExport(object_, "FixtureKeepLastError", {L"r=l"});
  EXPECT_EQ(id, 256);
  EXPECT_EQ(CallId(object_, 256).hr, S_OK);
  EXPECT_EQ(CallId(object_, 257).hr, DISP_E_MEMBERNOTFOUND);
}

TEST_F(InvokeTest, WrongArgumentCountsAreRefusedWithoutExceptionInformation) {
  DISPID id = RegisterFixtureExport(object_, "FixtureWriteOutputs", {L"i=ll", L"r=l"}, L"TwoParams");
  struct Case {
    DISPID id;
    int count;
  } cases[] = {{id, 0}, {id, 1}, {id, 3}, {1, 2}, {2, 1}, {3, 2}, {4, 0}, {4, 2}, {0, 1}};
  LONG before = Calls();
  for (const Case& c : cases) {
    std::vector<VARIANT> args(c.count, I4(1));
    VARIANT result = I4(kSentinel);
    EXCEPINFO excep = {};
    DirtyX87();
    EXPECT_EQ(RawInvoke(object_, c.id, args, &result, &excep), DISP_E_BADPARAMCOUNT) << c.id << "/" << c.count;
    EXPECT_EQ(fixture::X87TagWord(), 0xFFFF);
    EXPECT_EQ(result.lVal, kSentinel);
    EXPECT_TRUE(Untouched(excep));
  }
  EXPECT_EQ(Calls(), before);
}

TEST_F(InvokeTest, MessageFailureBecomesAnExceptionOrItsBareHresult) {
  VARIANT result = I4(kSentinel);
  EXCEPINFO excep = {};
  excep.scode = 0x1234;
  DirtyX87();
  EXPECT_EQ(RawInvoke(object_, 1, {I4(8)}, &result, &excep), DISP_E_EXCEPTION);
  EXPECT_EQ(fixture::X87TagWord(), 0xFFFF);
  EXPECT_EQ(excep.wCode, 1037);
  ASSERT_NE(excep.bstrDescription, nullptr);
  ASSERT_NE(excep.bstrSource, nullptr);
  EXPECT_STREQ(excep.bstrDescription, L"Invalid argument value: argument 1 of Version");
  EXPECT_STREQ(excep.bstrSource, L"Halberdcallgate.2");
  EXPECT_EQ(excep.scode, 0x1234) << "scode is the host's";
  EXPECT_EQ(result.lVal, kSentinel);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrSource);

  EXPECT_EQ(RawInvoke(object_, 1, {I4(8)}, &result, nullptr), E_INVALIDARG);
  EXPECT_EQ(result.lVal, kSentinel);
}

TEST_F(InvokeTest, ConversionFailureInTheMiddleStopsTheCallAndFreesEarlierTemporaries) {
  DISPID id = RegisterFixtureExport(object_, "FixtureSumLengths", {L"i=lsls", L"r=l"});
  std::wstring big(1 << 20, L'q');
  VARIANT first = Str(L"abc"), notNumber = Str(L"12"), last = Str(big.c_str());
  LONG before = Calls();
  VARIANT result = I4(kSentinel);
  EXCEPINFO excep = {};
  EXPECT_EQ(RawInvoke(object_, id, {I4(2), first, notNumber, last}, &result, &excep), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.wCode, 1030);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrSource);
  EXPECT_EQ(RawInvoke(object_, id, {I4(2), first, notNumber, last}, &result, nullptr), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(result.lVal, kSentinel);
  EXPECT_EQ(Calls(), before);

  // The megabyte copy of the last argument, made before the failure, goes back every time.
  size_t start = calltest::PrivateBytes();
  for (int round = 0; round < 64; ++round) RawInvoke(object_, id, {I4(2), first, notNumber, last}, &result, nullptr);
  EXPECT_LT(calltest::PrivateBytes(), start + (16u << 20));

  // The same call with a number in the middle goes through; the callee reads all three as strings.
  CallOutcome good = CallId(object_, id, {I4(3), first, I4(0), last});
  EXPECT_EQ(good.hr, S_OK);
  EXPECT_EQ(good.Int(), 3 + 1000 + (1 << 20)) << "the callee counts a null string as 1000";
  VariantClear(&first);
  VariantClear(&notNumber);
  VariantClear(&last);
}

TEST_F(InvokeTest, ThirtyTwoStringTemporariesWorkAndTheThirtyThirdOverflows) {
  std::wstring letters32 = L"i=l" + std::wstring(32, L's');
  std::wstring letters33 = L"i=" + std::wstring(33, L's');
  DISPID sum32 = RegisterFixtureExport(object_, "FixtureSumLengths", {letters32.c_str(), L"r=l"}, L"Sum32");
  DISPID sum33 = RegisterFixtureExport(object_, "FixtureSumLengths", {letters33.c_str(), L"r=l"}, L"Sum33");
  std::wstring big(1 << 18, L'z');
  std::vector<VARIANT> strings;
  for (int k = 0; k < 33; ++k) strings.push_back(Str(big.c_str()));

  std::vector<VARIANT> args32 = {I4(32)};
  args32.insert(args32.end(), strings.begin(), strings.begin() + 32);
  CallOutcome ok = CallId(object_, sum32, args32);
  ASSERT_EQ(ok.hr, S_OK);
  EXPECT_EQ(ok.Int(), 32 << 18);

  LONG before = Calls();
  VARIANT result = I4(kSentinel);
  EXCEPINFO excep = {};
  EXPECT_EQ(RawInvoke(object_, sum33, strings, &result, &excep), DISP_E_OVERFLOW);
  EXPECT_TRUE(Untouched(excep));
  EXPECT_EQ(result.lVal, kSentinel);
  EXPECT_EQ(Calls(), before);

  // The 32 buffers taken before the overflow are released: 8 MB a call would show.
  size_t start = calltest::PrivateBytes();
  for (int round = 0; round < 16; ++round) RawInvoke(object_, sum33, strings, &result, nullptr);
  EXPECT_LT(calltest::PrivateBytes(), start + (32u << 20));
  ClearAll(strings);
}

TEST_F(InvokeTest, OutputsThroughVariableReferencesAreWrittenBackWithOrWithoutResult) {
  DISPID id = RegisterFixtureExport(object_, "FixtureWriteOutputs", {L"i=LD", L"r=l"});
  for (bool wantResult : {true, false}) {
    VARIANT integer = I4(0), real = R8(0);
    LONG before = Calls();
    CallOutcome outcome = CallId(object_, id, {Ref(&integer), Ref(&real)}, true, wantResult);
    ASSERT_EQ(outcome.hr, S_OK);
    EXPECT_EQ(Calls(), before + 1) << "called even without a result wanted";
    EXPECT_EQ(integer.vt, VT_I4);
    EXPECT_EQ(integer.lVal, 7);
    EXPECT_EQ(real.vt, VT_R8);
    EXPECT_EQ(real.dblVal, 2.5);
    if (wantResult) {
      EXPECT_EQ(outcome.Int(), 40);
    } else {
      EXPECT_EQ(outcome.result.vt, VT_EMPTY);
    }
  }
}

TEST_F(InvokeTest, OutputsAreWrittenBackFromTheLastParameterToTheFirst) {
  // Both outputs name one variable. The callee writes 2.5 and then 7 into its low half; written
  // back D first, the variable ends as L's VT_I4 7; the other order would leave a VT_R8.
  DISPID id = RegisterFixtureExport(object_, "FixtureWriteOutputs", {L"i=LD", L"r=l"});
  VARIANT shared = I4(0);
  CallOutcome outcome = CallId(object_, id, {Ref(&shared), Ref(&shared)});
  ASSERT_EQ(outcome.hr, S_OK);
  EXPECT_EQ(shared.vt, VT_I4);
  EXPECT_EQ(shared.lVal, 7);
}

// An object that does nothing but count its references.
class CountedObject final : public TestDispatch {
 public:
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
};

// What a variable holds, to compare after a call: type, value bits, and a string's text and length.
struct Held {
  VARTYPE vt;
  LONGLONG bits;
  std::wstring text;
  UINT byteLength;
};

Held HeldBy(const VARIANT& variable) {
  Held held = {variable.vt, variable.llVal, L"", 0};
  if (variable.vt == VT_BSTR && variable.bstrVal != nullptr) {
    held.text.assign(variable.bstrVal, SysStringLen(variable.bstrVal));
    held.byteLength = SysStringByteLen(variable.bstrVal);
  }
  return held;
}

void ExpectHeld(const Held& before, const VARIANT& variable, const std::string& where) {
  const Held after = HeldBy(variable);
  EXPECT_EQ(after.vt, before.vt) << where;
  EXPECT_EQ(after.bits, before.bits) << where;
  EXPECT_TRUE(after.text == before.text) << where << ": the string's text changed";
  EXPECT_EQ(after.byteLength, before.byteLength) << where;
}

// A call that fails, in conversion or for want of room, leaves every argument that was converted
// in place exactly as it was, and owning what it owned: strings keep pointer, text and length,
// objects their references, arrays their descriptor.
TEST_F(InvokeTest, FailedCallsLeaveInPlaceArgumentsAsTheyWere) {
  CountedObject target;
  SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, 3);
  ASSERT_NE(array, nullptr);
  auto Text = [](const wchar_t* text) { return Str(text); };
  auto Object = [&target]() {
    target.AddRef();
    return Dispatch(&target);
  };
  auto Array = [array]() {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_I4;
    v.parray = array;
    return v;
  };
  const std::wstring seventeen = L"i=" + std::wstring(17, L'L');
  const std::wstring manyTemporaries = L"i=" + std::wstring(32, L's') + L"SL";
  struct Case {
    std::wstring signature;
    std::vector<VARIANT> variables;  // passed by reference, after `inputs` by-value texts
    int inputs;
    HRESULT hr;
    WORD code;
  } cases[] = {
      {L"i=lS", {Text(L"abcd")}, 1, DISP_E_EXCEPTION, 1030},
      {L"i=lL", {Text(L"text")}, 1, DISP_E_EXCEPTION, 1030},
      {L"i=lZ", {Text(L"d\u00e9j\u00e0 vu")}, 1, DISP_E_EXCEPTION, 1030},
      {L"i=lLHDSW", {Text(L"text"), Object(), Array(), Text(L"abcd"), Text(L"wide")}, 1, DISP_E_EXCEPTION, 1030},
      {L"i=lQN", {R8(2.5), I8(-1)}, 1, DISP_E_EXCEPTION, 1030},
      {seventeen, std::vector<VARIANT>(), 0, DISP_E_EXCEPTION, 1036},
      {manyTemporaries, {Text(L"abcd"), Text(L"text")}, 32, DISP_E_OVERFLOW, 0},
  };
  for (int i = 0; i < 17; ++i) cases[5].variables.push_back(i % 2 == 0 ? Text(L"seventeen") : Object());
  DISPID id = DISPID_UNKNOWN;
  int number = 0;
  for (Case& c : cases) {
    const std::string where = calltest::Narrow(c.signature);
    std::wstring name = L"Failing" + std::to_wstring(number++);
    id = RegisterFixtureExport(object_, "FixtureWriteOutputs", {c.signature.c_str(), L"r=l"}, name.c_str());
    std::vector<Held> before;
    for (const VARIANT& variable : c.variables) before.push_back(HeldBy(variable));
    const long references = target.References();
    std::vector<VARIANT> args;
    for (int k = 0; k < c.inputs; ++k) args.push_back(c.inputs == 1 ? Str(L"notanumber") : Str(L"s"));
    for (VARIANT& variable : c.variables) args.push_back(Ref(&variable));
    const LONG calls = Calls();
    VARIANT result = I4(kSentinel);
    EXCEPINFO excep = {};
    EXPECT_EQ(RawInvoke(object_, id, args, &result, &excep), c.hr) << where;
    EXPECT_EQ(excep.wCode, c.code) << where;
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrSource);
    EXPECT_EQ(Calls(), calls) << where;
    EXPECT_EQ(result.lVal, kSentinel) << where;
    for (size_t k = 0; k < c.variables.size(); ++k) ExpectHeld(before[k], c.variables[k], where + " #" + std::to_string(k));
    EXPECT_EQ(target.References(), references) << where;
    for (int k = 0; k < c.inputs; ++k) VariantClear(&args[k]);
    for (VARIANT& variable : c.variables) {
      if (variable.vt != (VT_ARRAY | VT_I4)) VariantClear(&variable);
    }
  }
  EXPECT_EQ(target.References(), 1);
  SafeArrayDestroy(array);
}

// One variable given three times (a string lent, then twice an output cell, the second seeing the
// first's VT_I4), and a string reached through a typed reference, whose characters the private copy
// shares: both are put back too.
TEST_F(InvokeTest, FailedCallsRestoreSharedVariablesAndTypedReferences) {
  DISPID thrice = RegisterFixtureExport(object_, "FixtureWriteOutputs", {L"i=lLLS", L"r=l"}, L"Thrice");
  VARIANT same = Str(L"same text"), notNumber = Str(L"x");
  const Held before = HeldBy(same);
  EXPECT_EQ(CallId(object_, thrice, {notNumber, Ref(&same), Ref(&same), Ref(&same)}).hr, DISP_E_EXCEPTION);
  ExpectHeld(before, same, "one variable three times");

  DISPID typed = RegisterFixtureExport(object_, "FixtureWriteOutputs", {L"i=lS", L"r=l"}, L"Typed");
  BSTR text = SysAllocString(L"abcd");
  VARIANT reference;
  VariantInit(&reference);
  reference.vt = VT_BYREF | VT_BSTR;
  reference.pbstrVal = &text;
  EXPECT_EQ(CallId(object_, typed, {notNumber, reference}).hr, DISP_E_EXCEPTION);
  EXPECT_TRUE(std::wstring(text) == L"abcd");
  EXPECT_EQ(SysStringLen(text), 4u);
  SysFreeString(text);
  VariantClear(&same);
  VariantClear(&notNumber);
}

// On success an output cell's new value replaces what the variable owned, which is released, as is
// what a by-value entry held (its caller clears the number it became); an object reached through a
// typed reference cannot take the number back: the call fails and the object stays. The integer cell is narrower than a pointer in either build
// (a cell as wide as one hands its value over: in_out_pointers_test.cpp).
TEST_F(InvokeTest, OutputsReleaseWhatTheVariablesOwnedBefore) {
  DISPID id = RegisterFixtureExport(object_, "FixtureWriteOutputs", {L"i=ND", L"r=l"});
  CountedObject first, second, borrowed;
  first.AddRef();
  second.AddRef();
  VARIANT integer = Dispatch(&first);
  VARIANT real = Dispatch(&second);
  ASSERT_EQ(CallId(object_, id, {Ref(&integer), Ref(&real)}).hr, S_OK);
  EXPECT_EQ(integer.vt, VT_I4);
  EXPECT_EQ(integer.lVal, 7);
  EXPECT_EQ(real.vt, VT_R8);
  EXPECT_EQ(real.dblVal, 2.5);
  EXPECT_EQ(first.References(), 1);
  EXPECT_EQ(second.References(), 1);

  IDispatch* held = &borrowed;
  VARIANT typed;
  VariantInit(&typed);
  typed.vt = VT_BYREF | VT_DISPATCH;
  typed.ppdispVal = &held;
  VARIANT other = R8(0);
  EXPECT_EQ(CallId(object_, id, {typed, Ref(&other)}).hr, DISP_E_EXCEPTION);
  EXPECT_EQ(borrowed.References(), 1);
  EXPECT_EQ(held, &borrowed);

  CountedObject byValue;
  byValue.AddRef();  // the entry's reference
  ASSERT_EQ(CallId(object_, id, {Dispatch(&byValue), Ref(&other)}).hr, S_OK);
  EXPECT_EQ(byValue.References(), 1);
}

TEST_F(InvokeTest, FlaggedCallsClearThenSaveTheLastError) {
  DISPID set = RegisterFixtureExport(object_, "FixtureSetLastError", {L"i=u", L"r=u", L"f=l"});
  DISPID keep = RegisterFixtureExport(object_, "FixtureKeepLastError", {L"r=l", L"f=l"});
  DISPID unflagged = RegisterFixtureExport(object_, "FixtureSetLastError", {L"i=u", L"r=u"}, L"SetUnflagged");
  EXPECT_EQ(LastError(), 0);
  ASSERT_EQ(CallId(object_, set, {I4(5)}).Int(), 5);
  EXPECT_EQ(LastError(), 5);

  // Not flagged: the saved value stays.
  ASSERT_EQ(CallId(object_, unflagged, {I4(9)}).hr, S_OK);
  EXPECT_EQ(LastError(), 5);

  // Flagged and untouched by the callee: the thread's last error was cleared before the call.
  SetLastError(1234);
  ASSERT_EQ(CallId(object_, keep).hr, S_OK);
  EXPECT_EQ(LastError(), 0);

  // The saved value is cleared even when the argument count then refuses the call.
  ASSERT_EQ(CallId(object_, set, {I4(6)}).hr, S_OK);
  EXPECT_EQ(LastError(), 6);
  EXPECT_EQ(CallId(object_, set, {}).hr, DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(LastError(), 0);

  // A system error left by the callee, and its description.
  DISPID open = RegisterFixtureExport(object_, "FixtureOpenMissingFile", {L"r=l", L"f=l"});
  ASSERT_EQ(CallId(object_, open).Int(), 0);
  EXPECT_EQ(LastError(), ERROR_FILE_NOT_FOUND);
  CallOutcome text = Call(object_, L"LastError", {I4(1)});
  ASSERT_EQ(text.hr, S_OK);
  ASSERT_GE(text.Text().size(), 2u);
  EXPECT_TRUE(text.Text() == calltest::SystemText(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(text.Text().substr(text.Text().size() - 2), L"\r\n");
}

TEST_F(InvokeTest, PropertyPutIsACallWithTheValueAsLastArgument) {
  DISPID id = DispIdOf(object_, L"Version");
  VARIANT value = I4(5);
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params = {&value, &named, 1, 1};
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(object_->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 131073);
}

}  // namespace
