// Callbacks driven from C++: thunks called through function pointers of several signatures,
// with a C++ IDispatch standing in for the script function.
#include <gtest/gtest.h>
#include <string.h>
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>
#include "com/callback_support.h"

using namespace comtest;

namespace {

using Lookup = RecordingFunction::Lookup;

}  // namespace

TEST(Callback, IntegersThroughTheDefaultMember) {
  ObjectHolder holder;
  // With no "call" member to be found, the server must fall back to the default member, so the
  // recorded id is DISPID_VALUE and no function object is put in front of the three arguments.
  RecordingFunction function(Lookup::UnknownName);
  function.Answer(I4(42));
  auto thunk = RegisterThunk<int32_t (WINAPI*)(int32_t, int32_t, uint8_t)>(holder.object, &function, L"i=llb", L"r=l");
  ASSERT_NE(thunk, nullptr);
  // 200 has the top bit of its byte set. A sign-extending 'b' would deliver 200 - 256 = -56, so
  // this value proves that the byte is widened as unsigned.
  EXPECT_EQ(thunk(1, -2, 200), 42);
  ASSERT_EQ(function.Calls().size(), 1u);
  const auto& call = function.Calls()[0];
  EXPECT_EQ(call.dispId, DISPID_VALUE);
  EXPECT_EQ(call.flags, DISPATCH_METHOD);
  EXPECT_EQ(call.cArgs, 3u);
  EXPECT_FALSE(call.selfFirst);
  // Stops the test here if the count is wrong, because the lines below index into the vector.
  ASSERT_EQ(call.args.size(), 3u);
  EXPECT_EQ(V_VT(&call.args[0]), VT_I4);
  EXPECT_EQ(V_I4(&call.args[0]), 1);
  EXPECT_EQ(V_I4(&call.args[1]), -2);
  EXPECT_EQ(V_I4(&call.args[2]), 200);
}

TEST(Callback, IntegersThroughCall) {
  ObjectHolder holder;
  RecordingFunction function(Lookup::Call);
  // Compute sees the native arguments without the leading function object: -6 is in args[0]
  // although the server passed three arguments. V_I4 reads just the low 32 bits, which is enough
  // for the small values used here.
  function.Compute([](const std::vector<VARIANT>& args) { return I4(V_I4(&args[0]) * V_I4(&args[1])); });
  auto thunk = RegisterThunk<intptr_t (WINAPI*)(intptr_t, int32_t)>(holder.object, &function, L"i=hl", L"r=h");
  ASSERT_NE(thunk, nullptr);
  // The script's answer is a 32-bit -42 while the thunk returns a pointer-sized integer, so on x64
  // the sign must be extended into the upper half for this to hold.
  EXPECT_EQ(thunk(-6, 7), -42);
  EXPECT_EQ(thunk(100000, 3), 300000);
  ASSERT_EQ(function.Calls().size(), 2u);
  const auto& call = function.Calls()[0];
  EXPECT_EQ(call.dispId, RecordingFunction::kCallId);
  EXPECT_EQ(call.cArgs, 3u) << "the function object comes first";
  EXPECT_TRUE(call.selfFirst);
  // The name is looked up anew on every callback.
  EXPECT_EQ(function.Lookups(), 2);
}

TEST(Callback, NotImplementedLookupCallsTheDefaultMember) {
  ObjectHolder holder;
  // A lookup that answers "not implemented" must not make the callback fail. It is treated like an
  // unknown name: default member, one argument, no function object in front.
  RecordingFunction function(Lookup::NotImplemented);
  function.Answer(I4(5));
  auto thunk = RegisterThunk<int32_t (WINAPI*)(int32_t)>(holder.object, &function, L"i=l", L"r=l");
  ASSERT_NE(thunk, nullptr);
  EXPECT_EQ(thunk(9), 5);
  ASSERT_EQ(function.Calls().size(), 1u);
  EXPECT_EQ(function.Calls()[0].dispId, DISPID_VALUE);
  EXPECT_EQ(function.Calls()[0].cArgs, 1u);
  EXPECT_EQ(V_I4(&function.Calls()[0].args[0]), 9);
}

TEST(Callback, DoubleInTheSecondPosition) {
  ObjectHolder holder;
  RecordingFunction function;
  function.Answer(R8(-0.25));
  // On x64 the second parameter travels in the second floating-point register when it is a double,
  // not in the second integer register. A thunk that ignored the letter 'd' would read an
  // unrelated value here.
  auto thunk = RegisterThunk<double (WINAPI*)(int32_t, double)>(holder.object, &function, L"i=ld", L"r=d");
  ASSERT_NE(thunk, nullptr);
  EXPECT_EQ(thunk(5, 2.5), -0.25);
  ASSERT_EQ(function.Calls().size(), 1u);
  const auto& args = function.Calls()[0].args;
  EXPECT_EQ(V_I4(&args[0]), 5);
  ASSERT_EQ(V_VT(&args[1]), VT_R8);
  EXPECT_EQ(V_R8(&args[1]), 2.5);
}

TEST(Callback, FloatingValuesInEveryRegisterPosition) {
  ObjectHolder holder;
  RecordingFunction function;
  function.Answer(I4(1));
  // On x64 the first four parameters go in registers, and a floating one uses the XMM register of
  // its own position. Mixing 'f' and 'd' also checks that a float is read as 4 bytes and widened,
  // since all four arrive as doubles.
  auto thunk = RegisterThunk<int32_t (WINAPI*)(float, double, float, double)>(holder.object, &function, L"i=fdfd", L"r=l");
  ASSERT_NE(thunk, nullptr);
  EXPECT_EQ(thunk(1.5f, -2.25, 0.1f, 1e300), 1);
  ASSERT_EQ(function.Calls().size(), 1u);
  const auto& args = function.Calls()[0].args;
  EXPECT_EQ(V_R8(&args[0]), 1.5);
  EXPECT_EQ(V_R8(&args[1]), -2.25);
  // 0.1f widened to double is not the double 0.1, so the expected value has to go through float as
  // well.
  EXPECT_EQ(V_R8(&args[2]), static_cast<double>(0.1f));
  EXPECT_EQ(V_R8(&args[3]), 1e300);
}

TEST(Callback, FifthParameterDoubleFromTheStack) {
  ObjectHolder holder;
  RecordingFunction function;
  function.Answer(I4(0));
  // On x64 the fifth and later parameters lie on the stack; on x86 they all do, and the double
  // takes two 4-byte slots there. The integer after it proves that reading moves on by the right
  // width.
  auto thunk = RegisterThunk<int32_t (WINAPI*)(int32_t, int32_t, int32_t, int32_t, double, int32_t)>(
      holder.object, &function, L"i=lllldl", L"r=l");
  ASSERT_NE(thunk, nullptr);
  thunk(1, 2, 3, 4, 2.5, 6);
  ASSERT_EQ(function.Calls().size(), 1u);
  const auto& args = function.Calls()[0].args;
  ASSERT_EQ(args.size(), 6u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(V_I4(&args[i]), i + 1);
  ASSERT_EQ(V_VT(&args[4]), VT_R8);
  EXPECT_EQ(V_R8(&args[4]), 2.5);
  EXPECT_EQ(V_I4(&args[5]), 6);
}

TEST(Callback, FloatResult) {
  ObjectHolder holder;
  RecordingFunction function;
  function.Answer(R8(1.5));
  auto thunk = RegisterThunk<float (WINAPI*)()>(holder.object, &function, L"r=f");
  ASSERT_NE(thunk, nullptr);
  EXPECT_EQ(thunk(), 1.5f);
  // The same thunk now gets an integer answer. It has to be converted to -3.0f; handing its bits
  // over as a float would give a different number.
  function.Answer(I4(-3));
  EXPECT_EQ(thunk(), -3.0f);
}

TEST(Callback, NoParametersAndNoResult) {
  ObjectHolder holder;
  // One function per lookup result, since the argument counts differ even without parameters: 0
  // through the default member, 1 through Call, where the function object itself is passed.
  RecordingFunction byValue(Lookup::UnknownName), byCall(Lookup::Call);
  byValue.Answer(I4(99));  // dropped: the native caller expects no result
  auto first = RegisterThunk<intptr_t (WINAPI*)()>(holder.object, &byValue);
  auto second = RegisterThunk<intptr_t (WINAPI*)()>(holder.object, &byCall);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // The pointer type declares a result although the signature has none, so the 0 shows that the
  // script's 99 did not leak into the return register.
  EXPECT_EQ(first(), 0);
  EXPECT_EQ(second(), 0);
  ASSERT_EQ(byValue.Calls().size(), 1u);
  EXPECT_EQ(byValue.Calls()[0].cArgs, 0u);
  ASSERT_EQ(byCall.Calls().size(), 1u);
  EXPECT_EQ(byCall.Calls()[0].cArgs, 1u);
  EXPECT_TRUE(byCall.Calls()[0].selfFirst);
}

TEST(Callback, StringParametersAndResults) {
  ObjectHolder holder;
  RecordingFunction function;
  function.Answer(Str(L"answer"));
  auto wide = RegisterThunk<const wchar_t* (WINAPI*)(const wchar_t*, const char*, const char*, const char*)>(
      holder.object, &function, L"i=wszy", L"r=w");
  ASSERT_NE(wide, nullptr);
  // The accented letter is given to the wide parameter alone. The narrow ones stay plain ASCII
  // because other bytes would convert differently from one code page to the next.
  const wchar_t* text = wide(L"h\u00e9llo", "ansi", "oem", "code page");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, L"answer");  // the result's own string, still allocated
  const auto& args = function.Calls()[0].args;
  EXPECT_EQ(TextOf(args[0]), L"h\u00e9llo");
  EXPECT_EQ(TextOf(args[1]), L"ansi");
  EXPECT_EQ(TextOf(args[2]), L"oem");
  EXPECT_EQ(TextOf(args[3]), L"code page");

  // 's' and 'y' results: a copy in the ANSI code page that outlives the callback.
  for (const wchar_t* letter : {L"r=s", L"r=y", L"r=z"}) {
    auto narrow = RegisterThunk<const char* (WINAPI*)()>(holder.object, &function, letter);
    ASSERT_NE(narrow, nullptr);
    const char* result = narrow();
    ASSERT_NE(result, nullptr) << letter;
    EXPECT_STREQ(result, "answer") << letter;
  }
  // A null native string arrives as a null string.
  auto nullable = RegisterThunk<int32_t (WINAPI*)(const wchar_t*)>(holder.object, &function, L"i=w");
  nullable(nullptr);
  // This is the fifth call on the same function, after one through wide and three through narrow,
  // so its record is the last one.
  EXPECT_EQ(V_VT(&function.Calls().back().args[0]), VT_BSTR);
  // SysStringLen gives 0 for a null BSTR as well as for an empty one, so either form passes.
  EXPECT_EQ(SysStringLen(V_BSTR(&function.Calls().back().args[0])), 0u);
}

TEST(Callback, VariantParameterAndResult) {
  ObjectHolder holder;
  RecordingFunction function;
  function.Answer(Str(L"kept"));
  auto thunk = RegisterThunk<VARIANT* (WINAPI*)(VARIANT*)>(holder.object, &function, L"i=v", L"r=v");
  ASSERT_NE(thunk, nullptr);
  VARIANT given = I4(7);
  VARIANT* returned = thunk(&given);
  ASSERT_NE(returned, nullptr);
  // The result has to be a VARIANT of its own. Were the caller's argument reused for it, the next
  // check would find a string in place of the integer 7.
  EXPECT_NE(returned, &given);
  EXPECT_EQ(V_VT(&given), VT_I4) << "the caller's variant is not touched";
  const auto& args = function.Calls()[0].args;
  EXPECT_EQ(V_VT(&args[0]), VT_I4);
  EXPECT_EQ(V_I4(&args[0]), 7);
  // A later callback must not disturb what the native caller received.
  function.Answer(R8(0.5));
  VARIANT* later = thunk(&given);
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(V_VT(later), VT_R8);
  // Each returned VARIANT is a block of the process heap that the native caller frees. This one
  // holds a double and owns nothing more, so freeing the block is enough.
  HeapFree(GetProcessHeap(), 0, later);
  ASSERT_EQ(V_VT(returned), VT_BSTR);
  EXPECT_EQ(TextOf(*returned), L"kept");
  // The string inside must be freed before the block that points to it; HeapFree alone would leak
  // the BSTR.
  VariantClear(returned);
  HeapFree(GetProcessHeap(), 0, returned);
}

TEST(Callback, ReferencesComeBackAfterTheObjectsRelease) {
  RecordingFunction function;
  ASSERT_EQ(function.References(), 1);
  ObjectHolder holder;
  // The same function is registered twice with different signatures: the count goes from 1 to 2 to
  // 3, so the second registration takes a reference of its own and does not share the first one's.
  ASSERT_NE(RegisterThunk<void (WINAPI*)()>(holder.object, &function), nullptr);
  ASSERT_NE(RegisterThunk<void (WINAPI*)()>(holder.object, &function, L"i=l"), nullptr);
  EXPECT_EQ(function.References(), 3) << "one reference per registration";
  // The object's last release has to drop both registrations at once, which brings the count from
  // 3 back to the test's own 1.
  holder.ReleaseNow();
  EXPECT_EQ(function.References(), 1);
}

// A script can hand RegisterCallback an object that lives in a library it registered; the object's
// last Release runs that library's code, so it must come before the library is unloaded.
TEST(Callback, ScriptFunctionsAreReleasedBeforeTheRegisteredLibraries) {
  const std::wstring library = BesideProgram(L"halbgate_fixture_lifetime.dll");
  // The library must not be loaded yet, or its absence at the end would prove nothing.
  // GetModuleHandleW takes no reference, so asking does not keep the library in memory.
  ASSERT_EQ(GetModuleHandleW(library.c_str()), nullptr);
  ObjectHolder holder;
  VARIANT path = Str(library.c_str());
  VARIANT function = Str(L"FixtureLibraryObject");
  VARIANT result = Str(L"r=p");
  ASSERT_EQ(Call(holder.object, L"Register", {path, function, result}).hr, S_OK);
  VariantClear(&path);
  VariantClear(&function);
  VariantClear(&result);
  {
    CallOutcome address = Call(holder.object, L"FixtureLibraryObject");
    ASSERT_EQ(address.hr, S_OK);
    // The registered function returns the object's address as a plain number; ObjGet turns it into
    // a VT_DISPATCH value that can be handed to RegisterCallback.
    CallOutcome object = Call(holder.object, L"ObjGet", {UI8(static_cast<uint64_t>(address.Int()))});
    ASSERT_EQ(object.result.vt, VT_DISPATCH);
    ASSERT_EQ(Call(holder.object, L"RegisterCallback", {object.result}).hr, S_OK);
    VARIANT signature = Str(L"i=l");
    // A second registration of the same object: both references have to be gone before the library
    // may be unloaded.
    EXPECT_EQ(Call(holder.object, L"RegisterCallback", {object.result, signature}).hr, S_OK);
    VariantClear(&signature);
  }  // the script's own reference goes: the callbacks hold the object now
  wchar_t verdict[16] = {};
  // The verdict is kept in the process environment, so it can still be read once the library is
  // gone. A return of 0 would mean that the variable is missing.
  ASSERT_NE(GetEnvironmentVariableW(L"HALBGATE_LIBRARY_OBJECT", verdict, 16), 0u);
  ASSERT_STREQ(verdict, L"loaded");
  // Has to end both callbacks first and the library second. The two checks below look at each
  // half: the module is gone, and the object's release ran while its code was still there.
  holder.ReleaseNow();
  EXPECT_EQ(GetModuleHandleW(library.c_str()), nullptr) << "the record gave its library back";
  ASSERT_NE(GetEnvironmentVariableW(L"HALBGATE_LIBRARY_OBJECT", verdict, 16), 0u);
  EXPECT_STREQ(verdict, L"released");
}

TEST(Callback, RegistrationFailures) {
  ObjectHolder holder;
  RecordingFunction function;
  CallOutcome zero = Call(holder.object, L"RegisterCallback", {I4(0), Str(L"i=l")});
  EXPECT_EQ(zero.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(zero.excep.wCode, 1037);
  // The code tells where the signature went wrong: an uppercase letter gives 1028 among the
  // parameters and 1029 as the result, while an unknown prefix such as "x=" gives 1027.
  CallOutcome upperParameter = RegisterCallbackCall(holder.object, &function, L"i=L");
  EXPECT_EQ(upperParameter.excep.wCode, 1028);
  CallOutcome upperResult = RegisterCallbackCall(holder.object, &function, L"r=L");
  EXPECT_EQ(upperResult.excep.wCode, 1029);
  CallOutcome prefix = RegisterCallbackCall(holder.object, &function, L"x=l");
  EXPECT_EQ(prefix.excep.wCode, 1027);
  EXPECT_EQ(function.References(), 1) << "a refused signature takes no reference";
  // An object without IDispatch: the bare status of QueryInterface, nothing linked.
  struct Plain : IUnknown {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    // The counts are fixed because this object lives on the stack and must not be deleted by a
    // release.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
  } plain;
  CallOutcome noDispatch = RegisterCallbackCall(holder.object, &plain, L"i=l");
  EXPECT_EQ(noDispatch.hr, E_NOINTERFACE);
  // CallOutcome starts with a zeroed EXCEPINFO, so 0 here means that the server reported no
  // exception along with the status.
  EXPECT_EQ(noDispatch.excep.wCode, 0);
  // A flags string is accepted and has no effect.
  auto flagged = RegisterThunk<int32_t (WINAPI*)(uint32_t, const wchar_t*)>(holder.object, &function, L"i=uw", L"f=l");
  ASSERT_NE(flagged, nullptr);
  // There is no "r=" string, so the native caller gets 0.
  EXPECT_EQ(flagged(1, L"x"), 0);
}

TEST(Callback, CalledFromOtherThreadsAtOnce) {
  ObjectHolder holder;
  RecordingFunction function;
  function.Compute([](const std::vector<VARIANT>& args) { return I4(V_I4(&args[0]) + V_I4(&args[1])); });
  auto thunk = RegisterThunk<int32_t (WINAPI*)(int32_t, int32_t)>(holder.object, &function, L"i=ll", L"r=l");
  ASSERT_NE(thunk, nullptr);
  std::atomic<int> wrong{0};
  // The object's thread waits inside a native call, so the callbacks of the others get its turn.
  ASSERT_TRUE(WhileInsideNativeCall(holder.object, [&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) {
          if (thunk(t * 1000, i) != t * 1000 + i) ++wrong;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }));
  EXPECT_EQ(wrong, 0);
  ASSERT_EQ(function.Calls().size(), 800u);
  EXPECT_NE(function.Calls()[0].threadId, GetCurrentThreadId());
}

TEST(Callback, ScriptFunctionCallsBackIntoTheObject) {
  ObjectHolder holder;
  RecordingFunction outer, inner;
  inner.Answer(I4(11));
  intptr_t (WINAPI* registered)() = nullptr;
  int64_t bitness = 0;
  // Runs while outer's callback is still in progress: the object must accept an ordinary call and
  // even a new registration at that moment. Both variables start at 0 and null, so the checks
  // below fail if this never ran.
  outer.During([&] {
    bitness = Call(holder.object, L"Bitness").Int();
    registered = RegisterThunk<intptr_t (WINAPI*)()>(holder.object, &inner, L"r=h");
  });
  outer.Answer(I4(1));
  auto thunk = RegisterThunk<int32_t (WINAPI*)()>(holder.object, &outer, L"r=l");
  ASSERT_NE(thunk, nullptr);
  EXPECT_EQ(thunk(), 1);
  EXPECT_EQ(bitness, static_cast<int64_t>(8 * sizeof(void*)));
  ASSERT_NE(registered, nullptr);
  // The thunk registered inside the callback has to go on working after that callback has
  // returned.
  EXPECT_EQ(registered(), 11);
}

// Parameters, result and flags in any order: the three strings a script passes to either build.
TEST(Callback, ThreeSignatureStringsInAnyOrder) {
  ObjectHolder holder;
  RecordingFunction function;
  // Weighting the first argument by ten makes the order visible: (4, 2) gives 42, while swapped
  // arguments would give 24.
  function.Compute([](const std::vector<VARIANT>& args) { return I4(V_I4(&args[0]) * 10 + V_I4(&args[1])); });
  const wchar_t* strings[3] = {L"i=ll", L"r=l", L"f=c"};
  // next_permutation visits every order only when it starts from the sorted one; from here the
  // loop runs 3! = 6 times.
  int order[3] = {0, 1, 2};
  int permutations = 0;
  do {
    // "c" makes the thunk cdecl on x86 (and changes nothing on x64): called as a C function.
    auto thunk = RegisterThunk<int32_t (*)(int32_t, int32_t)>(holder.object, &function, strings[order[0]],
                                                               strings[order[1]], strings[order[2]]);
    ASSERT_NE(thunk, nullptr) << order[0] << order[1] << order[2];
    EXPECT_EQ(thunk(4, 2), 42) << order[0] << order[1] << order[2];
    ++permutations;
  } while (std::next_permutation(order, order + 3));
  EXPECT_EQ(function.Calls().size(), static_cast<size_t>(permutations));
  // A fourth signature string is one argument too many.
  VARIANT f;
  VariantInit(&f);
  f.vt = VT_UNKNOWN;
  f.punkVal = &function;
  std::vector<VARIANT> args = {f, Str(L"i=l"), Str(L"r=l"), Str(L"f=c"), Str(L"f=l")};
  EXPECT_EQ(Call(holder.object, L"RegisterCallback", args).hr, DISP_E_BADPARAMCOUNT);
  // Starts at 1 because f merely borrows the pointer to function. Clearing it would release a
  // reference that was never taken.
  for (size_t i = 1; i < args.size(); ++i) VariantClear(&args[i]);
}
