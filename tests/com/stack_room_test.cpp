// Deep recursion through the server ends in an error: Invoke refuses below its stack reserve with
// 1040, the callback dispatcher below its smaller one by giving the native caller 0 without running
// the script function.
#include <gtest/gtest.h>
#include <stdio.h>
#include <map>
#include <string>
#include "com/call_support.h"
#include "com/callback_support.h"
#include "com/message_box_watcher.h"
#include "com/stack_room_support.h"

using namespace comtest;

namespace {

constexpr HRESULT kOutOfStackSpace = static_cast<HRESULT>(0x800A001CL);
using WindowProcedure = LRESULT(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);

int64_t IntegerOf(const VARIANT& value) {
  VARIANT copy;
  VariantInit(&copy);
  int64_t result = VariantChangeType(&copy, const_cast<VARIANT*>(&value), 0, VT_I8) == S_OK ? V_I8(&copy) : -1;
  VariantClear(&copy);
  return result;
}

// What a call gave back, kept beyond the frame that made it.
struct Seen {
  HRESULT hr = E_UNEXPECTED;
  WORD wCode = 0;
  std::wstring description, source;
  bool untouched = false;
  VARTYPE type = VT_EMPTY;
  int64_t value = 0;
  explicit Seen(const CallOutcome& outcome = CallOutcome())
      : hr(outcome.hr), wCode(outcome.excep.wCode), description(outcome.Description()),
        source(outcome.excep.bstrSource != nullptr ? outcome.excep.bstrSource : L""),
        untouched(calltest::Untouched(outcome.excep)), type(outcome.result.vt),
        value(outcome.result.vt != VT_EMPTY ? outcome.Int() : 0) {}
};

struct RoomCase {
  const wchar_t* member;
  uintptr_t room;
  bool withExcepInfo;
  HRESULT hr;
  WORD wCode;
};

}  // namespace

TEST(StackRoom, InvokeRefusesBelowItsReserve) {
  ObjectHolder holder;
  ASSERT_NE(RegisterFixture(holder.object, L"FixtureAdd4", L"Add4", {L"i=llll", L"r=l"}), 0u);
  const uintptr_t below = kInvokeStackReserve - 1024, above = kInvokeStackReserve + 16 * 1024;
  const RoomCase cases[] = {
      {L"Bitness", below, true, DISP_E_EXCEPTION, 1040},
      {L"Bitness", below, false, kOutOfStackSpace, 0},
      {L"Add4", below, true, DISP_E_EXCEPTION, 1040},
      {L"Add4", below, false, kOutOfStackSpace, 0},
      {L"Bitness", above, true, S_OK, 0},
      {L"Add4", above, true, S_OK, 0},
  };
  for (const RoomCase& c : cases) {
    const bool add = wcscmp(c.member, L"Add4") == 0;
    Seen outcome;
    WithStackRoom(c.room, [&] {
      outcome = Seen(add ? Call(holder.object, c.member, {I4(1), I4(2), I4(3), I4(4)}, c.withExcepInfo)
                         : Call(holder.object, c.member, {}, c.withExcepInfo));
    });
    SCOPED_TRACE(testing::Message() << calltest::Narrow(c.member) << " with " << c.room << " bytes left");
    EXPECT_EQ(outcome.hr, c.hr);
    EXPECT_EQ(outcome.wCode, c.wCode);
    if (c.hr == DISP_E_EXCEPTION) {
      EXPECT_EQ(outcome.description, L"Out of stack space");
      EXPECT_EQ(outcome.source, L"Halberdcallgate.2");
    } else {
      EXPECT_TRUE(outcome.untouched);
    }
    if (c.hr == S_OK) EXPECT_EQ(outcome.value, add ? 10 : static_cast<int64_t>(8 * sizeof(void*)));
    if (c.hr != S_OK) EXPECT_EQ(outcome.type, VT_EMPTY);
  }
  // With the whole stack again the object answers as ever.
  EXPECT_EQ(Call(holder.object, L"Add4", {I4(5), I4(6), I4(7), I4(8)}).Int(), 26);
}

// Between the two reserves the callback runs but an Invoke inside it is refused: a recursion that
// passes through both is always stopped by Invoke, whose error a script can catch.
TEST(StackRoom, CallbackRefusesBelowItsSmallerReserve) {
  static_assert(kCallbackStackReserve + 16 * 1024 < kInvokeStackReserve, "room for the frames in between");
  ObjectHolder holder;
  RecordingFunction function;
  function.Answer(I4(7));
  Seen inner;
  function.During([&] { inner = Seen(Call(holder.object, L"Bitness")); });
  auto thunk = RegisterThunk<int32_t(WINAPI*)(int32_t)>(holder.object, &function, L"i=l", L"r=l");
  ASSERT_NE(thunk, nullptr);

  int32_t refused = -1;
  WithStackRoom(kCallbackStackReserve - 1024, [&] { refused = thunk(1); });
  EXPECT_EQ(refused, 0) << "the native caller gets the failure value";
  EXPECT_TRUE(function.Calls().empty()) << "no script ran";

  int32_t answered = -1;
  WithStackRoom(kCallbackStackReserve + 8 * 1024, [&] { answered = thunk(2); });
  EXPECT_EQ(answered, 7);
  ASSERT_EQ(function.Calls().size(), 1u);
  EXPECT_EQ(V_I4(&function.Calls()[0].args[0]), 2);
  EXPECT_EQ(inner.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(inner.wCode, 1040);

  EXPECT_EQ(thunk(3), 7) << "with the whole stack the callback works again";
  EXPECT_EQ(inner.hr, S_OK);
}

// Native code recursing into a callback with no Invoke in between: CallWindowProcW calls its
// procedure directly, and the procedure calls CallWindowProcW again, until the dispatcher refuses.
TEST(StackRoom, NativeRecursionIntoACallbackEndsAtTheDispatcher) {
  ObjectHolder holder;
  RecordingFunction function;
  WindowProcedure procedure = nullptr;
  int64_t deepestRun = 0;
  uintptr_t roomAtDeepest = 0;
  function.Compute([&](const std::vector<VARIANT>& args) {
    const int64_t depth = IntegerOf(args[2]);
    deepestRun = depth;
    const LRESULT below = CallWindowProcW(procedure, nullptr, 0, static_cast<WPARAM>(depth + 1), 0);
    if (below == 0) roomAtDeepest = StackRoomHere();
    return I8(below == 0 ? depth : below);
  });
  procedure = RegisterThunk<WindowProcedure>(holder.object, &function, L"i=hupp", L"r=h");
  ASSERT_NE(procedure, nullptr);
  const LRESULT deepest = CallWindowProcW(procedure, nullptr, 0, 1, 0);
  EXPECT_GT(deepest, 1);
  EXPECT_EQ(deepestRun, deepest) << "the refused level ran no script";
  // Stopped by the reserve, not by anything before it.
  EXPECT_GT(roomAtDeepest, kCallbackStackReserve - 8 * 1024);
  EXPECT_LT(roomAtDeepest, kCallbackStackReserve + 16 * 1024);
  // The same recursion once more, in the same thread: it ends the same way.
  function.Calls().clear();
  EXPECT_EQ(CallWindowProcW(procedure, nullptr, 0, 1, 0), deepest);
}

// Script -> Invoke -> CallWindowProcW -> callback -> script -> Invoke ...: Invoke fails first, with
// 1040, and every callback on the way ran. Prints what one level costs in stack.
TEST(StackRoom, RecursionThroughInvokeEndsInInvoke) {
  ObjectHolder holder;
  VARIANT library = Str(L"user32.dll"), name = Str(L"CallWindowProcW"), in = Str(L"i=phupp"), out = Str(L"r=h");
  ASSERT_EQ(Call(holder.object, L"Register", {library, name, in, out}).hr, S_OK);
  VariantClear(&library);
  VariantClear(&name);
  VariantClear(&in);
  VariantClear(&out);

  RecordingFunction function;
  WindowProcedure procedure = nullptr;
  std::map<int64_t, uintptr_t> roomAtEntry;
  bool refusedByTheDispatcher = false;
  Seen failure;
  int64_t failedAt = 0;
  function.Compute([&](const std::vector<VARIANT>& args) {
    const int64_t depth = IntegerOf(args[2]);
    roomAtEntry[depth] = StackRoomHere();
    CallOutcome below = Call(holder.object, L"CallWindowProcW",
                             {Ptr(reinterpret_cast<void*>(procedure)), I4(0), I4(0), I4(depth + 1), I4(0)});
    if (below.hr == S_OK && below.Int() == 0) refusedByTheDispatcher = true;
    if (below.hr != S_OK) {
      failedAt = depth;
      failure = Seen(below);
      return I4(-1);
    }
    return I8(below.Int());
  });
  procedure = RegisterThunk<WindowProcedure>(holder.object, &function, L"i=hupp", L"r=h");
  ASSERT_NE(procedure, nullptr);
  CallOutcome top = Call(holder.object, L"CallWindowProcW", {Ptr(reinterpret_cast<void*>(procedure)), I4(0), I4(0),
                                                             I4(1), I4(0)});
  EXPECT_EQ(top.hr, S_OK);
  EXPECT_EQ(top.Int(), -1);
  EXPECT_FALSE(refusedByTheDispatcher);
  EXPECT_EQ(failure.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(failure.wCode, 1040);
  EXPECT_EQ(failure.description, L"Out of stack space");
  ASSERT_GT(failedAt, 2);
  printf("[ figures  ] one level of the CallWindowProcW recursion through Invoke: %zu bytes of stack; "
         "stopped at level %lld with %zu bytes left\n",
         static_cast<size_t>(roomAtEntry[1] - roomAtEntry[2]), static_cast<long long>(failedAt),
         static_cast<size_t>(roomAtEntry[failedAt]));
}

// The refusal is a callback failure like the others: its box is shown, from the little stack that
// is left, and the native caller gets 0 once it is closed.
TEST(StackRoomDisplay, CallbackRefusalShowsItsBoxFromTheReserve) {
  ObjectHolder holder;
  RecordingFunction function;
  function.Answer(I4(7));
  auto thunk = RegisterThunk<int32_t(WINAPI*)(int32_t)>(holder.object, &function, L"i=l", L"r=l");
  ASSERT_NE(thunk, nullptr);
  MessageBoxWatcher watcher;
  int32_t refused = -1;
  WithStackRoom(kCallbackStackReserve - 1024, [&] { refused = thunk(1); });
  EXPECT_EQ(watcher.Wait(), L"Out of stack space" + CallbackNamed(reinterpret_cast<const void*>(thunk), L"i=l"));
  EXPECT_EQ(refused, 0);
  EXPECT_TRUE(function.Calls().empty());
}
