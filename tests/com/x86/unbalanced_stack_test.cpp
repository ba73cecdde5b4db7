// The 32-bit call checks what the callee took off the stack: letters that do not match a
// __stdcall function fail the call with 1041 after it ran; matching ones and __cdecl functions
// pass as before.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "com/com_client.h"
#include "unit/thread_language.h"

using namespace comtest;

namespace {

class UnbalancedStack : public ::testing::Test {
 protected:
  void SetUp() override {
    object_ = CreateObject();
    ASSERT_NE(object_, nullptr);
  }
  void TearDown() override {
    if (object_ != nullptr) EXPECT_EQ(object_->Release(), 0u);
  }
  void Register(const wchar_t* library, const wchar_t* name, const wchar_t* parameters, const wchar_t* result) {
    std::vector<VARIANT> args = {Str(library), Str(name), Str(parameters), Str(result)};
    CallOutcome outcome = Call(object_, L"Register", args);
    ClearAll(args);
    ASSERT_EQ(outcome.hr, S_OK);
  }
  IDispatch* object_ = nullptr;
};

TEST_F(UnbalancedStack, LettersThatDoNotMatchAStdcallFunctionFailTheCall) {
  struct Case {
    const wchar_t* library;
    const wchar_t* name;
    const wchar_t* parameters;
    std::vector<int32_t> arguments;
    int32_t result;               // when it passes
    const wchar_t* description;   // when it fails
  };
  const Case cases[] = {
      {L"kernel32.dll:MulDiv", L"MulDivShort", L"i=ll", {10, 20}, 0,
       L"The function removed 12 bytes of parameters; its letters declare 8"},
      {L"kernel32.dll:MulDiv", L"MulDivLong", L"i=llll", {10, 20, 4, 5}, 0,
       L"The function removed 12 bytes of parameters; its letters declare 16"},
      {L"kernel32.dll:MulDiv", L"MulDivRight", L"i=lll", {10, 20, 4}, 50, nullptr},
      {L"msvcrt.dll:abs", L"AbsRight", L"i=l", {-5}, 5, nullptr},
      // A __cdecl function leaves its parameters to the caller, however many the letters say.
      {L"msvcrt.dll:abs", L"AbsExtra", L"i=ll", {-5, 1}, 5, nullptr},
  };
  for (const Case& c : cases) {
    Register(c.library, c.name, c.parameters, L"r=l");
    std::vector<VARIANT> args;
    for (int32_t value : c.arguments) args.push_back(I4(value));
    for (int round = 0; round < 2; ++round) {
      CallOutcome outcome = Call(object_, c.name, args);
      if (c.description == nullptr) {
        ASSERT_EQ(outcome.hr, S_OK) << c.name;
        EXPECT_EQ(outcome.Int(), c.result) << c.name;
        continue;
      }
      EXPECT_EQ(outcome.hr, DISP_E_EXCEPTION) << c.name;
      EXPECT_EQ(outcome.excep.wCode, 1041) << c.name;
      EXPECT_EQ(outcome.Description(), std::wstring(c.description)) << c.name;
      EXPECT_EQ(outcome.result.vt, VT_EMPTY) << "the result is dropped";
      EXPECT_EQ(Call(object_, c.name, args, false).hr, DISP_E_BADPARAMCOUNT) << c.name;
    }
  }
}

// The function ran: what it did stands, while the variables converted for it are the script's again.
TEST_F(UnbalancedStack, TheCallsEffectsStandAndItsOutputsAreRestored) {
  Register(L"kernel32.dll:lstrcpyW", L"CopyWithOneTooMany", L"i=pwL", L"r=p");
  wchar_t buffer[16] = {};
  VARIANT count = R8(7.0);  // converted in place to a 32-bit cell for the call
  std::vector<VARIANT> args = {Ptr(buffer), Str(L"copied"), Ref(&count)};
  CallOutcome outcome = Call(object_, L"CopyWithOneTooMany", args);
  VariantClear(&args[1]);
  EXPECT_EQ(outcome.excep.wCode, 1041);
  EXPECT_EQ(outcome.Description(), std::wstring(L"The function removed 8 bytes of parameters; its letters declare 12"));
  EXPECT_STREQ(buffer, L"copied");
  EXPECT_EQ(count.vt, VT_R8);
  EXPECT_EQ(count.dblVal, 7.0);
}

TEST_F(UnbalancedStack, TheMessageIsRussianUnderARussianInterface) {
  Register(L"kernel32.dll:MulDiv", L"MulDivShort", L"i=ll", L"r=l");
  testsupport::ThreadLanguage russian(testsupport::kRussian);
  std::vector<VARIANT> args = {I4(1), I4(2)};
  CallOutcome outcome = Call(object_, L"MulDivShort", args);
  EXPECT_EQ(outcome.excep.wCode, 1041);
  EXPECT_EQ(outcome.Description(), std::wstring(L"Функция сняла со стека 12 байт параметров; её буквы объявляют 8"));
}

}  // namespace
