// Version, Bitness, Default, LastError and UseLastError as a script host calls them.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "com/call_support.h"
#include "com/com_client.h"
#include "unit/object_fixture.h"

using namespace comtest;
using calltest::RawInvoke;

namespace {

// Calls the information members through IDispatch, some by name with Call and some by raw id with
// RawInvoke, where a test must choose whether a result or an EXCEPINFO is supplied. The fixture
// creates a new object for each test, so the saved last error starts at zero. Tests that need
// another value store it with SaveLastError before reading it back through LastError. Failure
// checks preload the result with kSentinel, so a write on a refused call shows up.
constexpr int32_t kSentinel = 0x5EE1;

class InformationMembers : public testsupport::ObjectFixture<IDispatch, &comtest::CreateObject> {
 protected:
  // Leaves value as this object's saved last error through a flagged fixture call.
  void SaveLastError(uint32_t value) {
    if (setter_ == DISPID_UNKNOWN)
      setter_ = calltest::RegisterFixtureExport(object_, "FixtureSetLastError", {L"i=u", L"r=u", L"f=l"});
    ASSERT_EQ(CallId(object_, setter_, {UI8(value)}).hr, S_OK);
  }
  void ExpectRefused(const wchar_t* member, std::vector<VARIANT> args) {
    VARIANT result = I4(kSentinel);
    EXCEPINFO excep = {};
    EXPECT_EQ(RawInvoke(object_, DispIdOf(object_, member), args, &result, &excep), DISP_E_EXCEPTION);
    EXPECT_EQ(excep.wCode, 1037);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, kSentinel) << "result written on failure";
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrSource);
  }
  DISPID setter_ = DISPID_UNKNOWN;
};

TEST_F(InformationMembers, VersionTextWithoutSelectorAndWithZero) {
  for (bool withSelector : {false, true}) {
    std::vector<VARIANT> args;
    if (withSelector) args.push_back(I4(0));
    CallOutcome outcome = Call(object_, L"Version", args);
    ASSERT_EQ(outcome.hr, S_OK);
    EXPECT_EQ(outcome.result.vt, VT_BSTR);
    EXPECT_TRUE(outcome.Text() == L"2.1.1.0");
  }
}

TEST_F(InformationMembers, VersionNumbersBySelector) {
  struct Case {
    int32_t selector;
    VARTYPE type;
    // A double holds each expected number exactly, even selector 7's, which needs more than 32
    // bits. Selector 5 packs 2 and 1 as 2 * 65536 + 1 = 131073, selector 6 packs 1 and 0 as 65536,
    // and selector 7 is 131073 * 2^32 + 65536.
    double value;
  } cases[] = {{1, VT_I4, 2}, {2, VT_I4, 1}, {3, VT_I4, 1}, {4, VT_I4, 0}, {5, VT_I4, 131073}, {6, VT_I4, 65536},
               {7, VT_R8, 562954248454144.0}};
  for (const Case& c : cases) {
    CallOutcome outcome = Call(object_, L"Version", {I4(c.selector)});
    ASSERT_EQ(outcome.hr, S_OK) << c.selector;
    EXPECT_EQ(outcome.result.vt, c.type) << c.selector;
    EXPECT_EQ(outcome.Double(), c.value) << c.selector;
  }
  // A whole double is a selector too.
  EXPECT_EQ(Call(object_, L"Version", {R8(2.0)}).Int(), 1);
}

TEST_F(InformationMembers, VersionRefusesOtherSelectorsBeforeWritingAnything) {
  // 8 and -1 sit just outside the accepted range 0 to 7.
  for (int32_t selector : {8, -1, 100, INT32_MIN}) ExpectRefused(L"Version", {I4(selector)});
  // Validated even when no result is wanted; a valid selector then does nothing.
  EXPECT_EQ(RawInvoke(object_, 1, {I4(8)}, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(RawInvoke(object_, 1, {I4(-1)}, nullptr, nullptr), E_INVALIDARG);
  for (int32_t selector = 0; selector <= 7; ++selector)
    EXPECT_EQ(RawInvoke(object_, 1, {I4(selector)}, nullptr, nullptr), S_OK) << selector;
  // Not a number at all: refused by the conversion of its letter.
  VARIANT text = Str(L"1");
  // The text would read as 1, a valid selector, yet strings are not coerced.
  EXPECT_EQ(RawInvoke(object_, 1, {text}, nullptr, nullptr), DISP_E_TYPEMISMATCH);
  VariantClear(&text);
}

TEST_F(InformationMembers, BitnessAndDefault) {
  CallOutcome bitness = Call(object_, L"Bitness");
  EXPECT_EQ(bitness.result.vt, VT_I4);
  // Four-byte pointers give 32, eight-byte pointers 64.
  EXPECT_EQ(bitness.result.lVal, static_cast<LONG>(8 * sizeof(void*))) << "the width of the server's pointers";
  // DISPID_VALUE is what a host uses when a script names the object alone, so it must answer like
  // Default.
  for (DISPID id : {static_cast<DISPID>(DISPID_VALUE), DispIdOf(object_, L"Default")}) {
    CallOutcome outcome = CallId(object_, id);
    ASSERT_EQ(outcome.hr, S_OK);
    EXPECT_EQ(outcome.result.vt, VT_BSTR);
    EXPECT_TRUE(outcome.Text() == L"Halberdcallgate.2");
  }
}

TEST_F(InformationMembers, UseLastErrorRecordsWithoutResultAndNeedsItsArgument) {
  for (VARIANT value : {I4(0), I4(1), I4(-1), UI8(4294967295u)}) {
    CallOutcome outcome = Call(object_, L"UseLastError", {value});
    EXPECT_EQ(outcome.hr, S_OK);
    EXPECT_EQ(outcome.result.vt, VT_EMPTY);
  }
  EXPECT_EQ(Call(object_, L"UseLastError").hr, DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call(object_, L"UseLastError", {I4(1), I4(2)}).hr, DISP_E_BADPARAMCOUNT);
  // Recording it changes nothing about the saved last error.
  EXPECT_EQ(Call(object_, L"LastError").Int(), 0);
}

TEST_F(InformationMembers, LastErrorOfAFreshObjectIsZero) {
  CallOutcome zero = Call(object_, L"LastError");
  EXPECT_EQ(zero.result.vt, VT_I4);
  EXPECT_EQ(zero.result.lVal, 0);
  EXPECT_EQ(Call(object_, L"LastError", {I4(0)}).Int(), 0);
  CallOutcome text = Call(object_, L"LastError", {I4(1)});
  ASSERT_EQ(text.hr, S_OK);
  // The wording depends on the system, so it is looked up instead of written here.
  std::wstring expected = calltest::SystemText(0);
  if (expected.empty()) expected = L"Description not found";
  EXPECT_TRUE(text.Text() == expected) << calltest::Narrow(text.Text());
}

TEST_F(InformationMembers, LastErrorIsSignedAndDescribedExactly) {
  SaveLastError(0x80070005u);
  CallOutcome number = Call(object_, L"LastError");
  EXPECT_EQ(number.result.vt, VT_I4);
  // The top bit is set, so the VT_I4 reads as -2147024891.
  EXPECT_EQ(number.result.lVal, static_cast<LONG>(0x80070005u));

  SaveLastError(ERROR_ACCESS_DENIED);
  CallOutcome text = Call(object_, L"LastError", {I4(1)});
  ASSERT_EQ(text.hr, S_OK);
  std::wstring expected = calltest::SystemText(ERROR_ACCESS_DENIED);
  // An empty text here would mean the comparison below no longer tests a system description.
  ASSERT_FALSE(expected.empty());
  EXPECT_TRUE(text.Text() == expected) << calltest::Narrow(text.Text());
}

TEST_F(InformationMembers, LastErrorWithoutSystemTextGivesTheOwnMessage) {
  const uint32_t undescribed = 0x2000ABCDu;
  // The fallback message is reached only if the system has no text for this code.
  ASSERT_TRUE(calltest::SystemText(undescribed).empty());
  SaveLastError(undescribed);
  CallOutcome text = Call(object_, L"LastError", {I4(1)});
  ASSERT_EQ(text.hr, S_OK);
  EXPECT_EQ(text.result.vt, VT_BSTR);
  EXPECT_TRUE(text.Text() == L"Description not found") << calltest::Narrow(text.Text());
}

TEST_F(InformationMembers, LastErrorSelectorIsCheckedOnlyWhenAResultIsWanted) {
  for (int32_t selector : {2, -1, 1000}) ExpectRefused(L"LastError", {I4(selector)});
  // Without a result the same selectors succeed, unlike Version, which validates first.
  for (int32_t selector : {2, -1, 1000})
    EXPECT_EQ(RawInvoke(object_, 3, {I4(selector)}, nullptr, nullptr), S_OK) << selector;
  VARIANT result = I4(kSentinel);
  // With a result but no EXCEPINFO, the refusal is the bare HRESULT.
  EXPECT_EQ(RawInvoke(object_, 3, {I4(2)}, &result, nullptr), E_INVALIDARG);
  EXPECT_EQ(result.lVal, kSentinel);
}

}  // namespace
