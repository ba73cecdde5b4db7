// The message box of a failing callback, read and closed by a watcher thread (runs under Xvfb).
// Every callback failure shows a box, so all of them are tested here, where a box gets closed.
#include <gtest/gtest.h>
#include "com/callback_support.h"
#include "com/message_box_watcher.h"

using namespace comtest;

namespace {

struct BoxCase {
  const wchar_t* result;   // the callback's result string
  VARIANT answer;          // what the script function returns
  HRESULT status;          // what its Invoke returns
  const wchar_t* text;     // the box's text
};

}  // namespace

TEST(CallbackDisplay, FailuresAreShownInABoxAndGiveZero) {
  IDispatch* object = CreateObject();
  ASSERT_NE(object, nullptr);
  BoxCase cases[] = {
      {L"r=l", I4(1), DISP_E_EXCEPTION, L"Error 0x80020009 in function Callback"},
      {L"r=l", Empty(), S_OK, L"Value returned by the callback function can't be coerced into the specified type"},
      {L"r=t", I4(70000), S_OK, L"Value returned by the callback function is out of range for the specified type"},
      // A text that is no number cannot be coerced into a 64-bit letter either.
      {L"r=q", Str(L"12a"), S_OK, L"Value returned by the callback function can't be coerced into the specified type"},
      {L"r=d", Str(L"1"), S_OK, L"Value returned by the callback function can't be coerced into the specified type"},
      {L"r=l", R8(1e20), S_OK, L"Value returned by the callback function is out of range for the specified type"},
  };
  for (BoxCase& c : cases) {
    RecordingFunction function;
    function.Answer(c.answer, c.status);
    auto thunk = RegisterThunk<intptr_t (WINAPI*)(int32_t)>(object, &function, L"i=l", c.result);
    ASSERT_NE(thunk, nullptr);
    MessageBoxWatcher watcher;
    EXPECT_EQ(thunk(5), 0) << "the native caller receives 0";
    EXPECT_EQ(watcher.Wait(), c.text);
    EXPECT_EQ(function.Calls().size(), 1u);
  }
  object->Release();
}

TEST(CallbackDisplay, FailedLookupShowsItsStatus) {
  IDispatch* object = CreateObject();
  ASSERT_NE(object, nullptr);
  RecordingFunction function(RecordingFunction::Lookup::Failing);
  auto thunk = RegisterThunk<intptr_t (WINAPI*)()>(object, &function, L"r=l");
  ASSERT_NE(thunk, nullptr);
  MessageBoxWatcher watcher;
  EXPECT_EQ(thunk(), 0);
  EXPECT_EQ(watcher.Wait(), L"Error 0x80004005 in function Callback");
  EXPECT_TRUE(function.Calls().empty());
  object->Release();
}
