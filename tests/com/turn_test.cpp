// The turn of the object's thread: callbacks arriving on other threads run only while that thread
// is inside a native call, one at a time, and leave without running when the thread ends.
#include <gtest/gtest.h>
#include <objbase.h>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>
#include "com/callback_support.h"
#include "com/com_client.h"
#include "com/recording_function.h"

using namespace comtest;

namespace {

DWORD WINAPI RunBody(void* parameter) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  (*static_cast<const std::function<void()>*>(parameter))();
  CoUninitialize();
  return 0;
}

// Runs body on a new thread of the multithreaded apartment; false when it did not end in time.
bool OnOwnThread(const std::function<void()>& body, DWORD limitMs) {
  HANDLE thread = CreateThread(nullptr, 0, &RunBody, const_cast<std::function<void()>*>(&body), 0, nullptr);
  if (thread == nullptr) return false;
  const bool ended = WaitForSingleObject(thread, limitMs) == WAIT_OBJECT_0;
  CloseHandle(thread);
  return ended;
}

// Four threads call one callback 10^4 times each while the object's thread waits in a native call:
// a read-increment-write of a plain counter inside the script function loses no update.
TEST(Turn, FourThreadsCallingOneCallbackCountExactly) {
  ObjectHolder holder;
  RecordingFunction function;
  int counter = 0;
  std::atomic<int> inside{0}, together{0};
  function.Compute([&](const std::vector<VARIANT>& args) {
    if (inside.fetch_add(1) != 0) together.fetch_add(1);
    const int seen = *static_cast<volatile int*>(&counter);
    for (volatile int k = 0; k < 20; k = k + 1) {
    }
    *static_cast<volatile int*>(&counter) = seen + 1;
    inside.fetch_sub(1);
    return I4(V_I4(&args[0]) + 1);
  });
  auto thunk = RegisterThunk<int32_t (WINAPI*)(int32_t)>(holder.object, &function, L"i=l", L"r=l");
  ASSERT_NE(thunk, nullptr);
  constexpr int kThreads = 4, kCalls = 10000;
  std::atomic<int> wrong{0};
  ASSERT_TRUE(WhileInsideNativeCall(holder.object, [&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kCalls; ++i) wrong += thunk(t * kCalls + i) != t * kCalls + i + 1;
      });
    }
    for (std::thread& thread : threads) thread.join();
  }));
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(together.load(), 0) << "the script function ran on two threads at once";
  EXPECT_EQ(counter, kThreads * kCalls);
}

// The object's thread comes back from a native call only once the other thread's callback that
// ran meanwhile has ended: script never runs on both at once, however long the callback takes.
TEST(Turn, TheOwnerComesBackFromItsNativeCallOnlyAfterTheCallbackThatRanMeanwhile) {
  ObjectHolder holder;
  ASSERT_NE(holder.object, nullptr);
  std::vector<VARIANT> sleepArgs = {Str(L"kernel32.dll"), Str(L"Sleep"), Str(L"i=l")};
  ASSERT_EQ(Call(holder.object, L"Register", sleepArgs).hr, S_OK);
  ClearAll(sleepArgs);
  RecordingFunction function;
  std::atomic<int> inside{0}, ran{0};
  function.Compute([&](const std::vector<VARIANT>&) {
    inside.store(1);
    Sleep(30);
    inside.store(0);
    ran.fetch_add(1);
    return I4(1);
  });
  auto thunk = RegisterThunk<int32_t (WINAPI*)()>(holder.object, &function, L"r=l");
  ASSERT_NE(thunk, nullptr);
  std::atomic<bool> stop{false}, exited{false};
  std::thread caller([&] {
    while (!stop.load()) thunk();
    exited.store(true);
  });
  int backBeside = 0;
  for (int round = 0; round < 20; ++round) {
    CallOutcome slept = Call(holder.object, L"Sleep", {I4(5)});
    EXPECT_EQ(slept.hr, S_OK);
    if (inside.load() != 0) ++backBeside;
  }
  stop.store(true);
  // The caller's last callback waits for a native call of this thread to run in (at most 10 s).
  for (int wait = 0; wait < 2000 && !exited.load(); ++wait) Call(holder.object, L"Sleep", {I4(5)});
  ASSERT_TRUE(exited.load()) << "the other thread's callback never got its turn";
  caller.join();
  EXPECT_EQ(backBeside, 0) << "the object's thread ran on while a callback of another thread ran";
  EXPECT_GT(ran.load(), 0);
}

// A callback waiting for the turn of a thread that ends returns the failure value of its result
// letter (0, 0.0), and its script function never runs.
struct WaitingCall {
  void* thunk = nullptr;
  bool real = false;
  double answer = -1;
};

DWORD WINAPI CallThunk(void* parameter) {
  auto* call = static_cast<WaitingCall*>(parameter);
  call->answer = call->real ? reinterpret_cast<double (WINAPI*)()>(call->thunk)()
                            : reinterpret_cast<int32_t (WINAPI*)()>(call->thunk)();
  return 0;
}

TEST(Turn, ACallbackWaitingWhenTheObjectsThreadEndsReturnsZeroWithoutRunning) {
  const struct {
    const wchar_t* result;
    bool real;
  } cases[] = {{L"r=l", false}, {L"r=d", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.result);
    RecordingFunction function;
    function.Answer(c.real ? R8(2.5) : I4(7));
    IDispatch* object = nullptr;
    WaitingCall call;
    call.real = c.real;
    HANDLE caller = nullptr;
    const bool ended = OnOwnThread([&] {
      object = CreateObject();
      if (object == nullptr) return;
      call.thunk = RegisterThunk<void*>(object, &function, c.result);
      if (call.thunk == nullptr) return;
      // This thread holds its turn (it makes no native call), so the other thread's callback
      // waits for it until this thread ends.
      caller = CreateThread(nullptr, 0, &CallThunk, &call, 0, nullptr);
      Sleep(200);
    }, 5000);
    ASSERT_TRUE(ended);
    ASSERT_NE(object, nullptr);
    ASSERT_NE(caller, nullptr);
    EXPECT_EQ(WaitForSingleObject(caller, 10000), static_cast<DWORD>(WAIT_OBJECT_0)) << "the callback still waits";
    CloseHandle(caller);
    EXPECT_EQ(call.answer, 0.0);
    EXPECT_EQ(function.Calls().size(), 0u) << "the script function ran after its thread ended";
    object->Release();
  }
}

// A callback waiting for the turn of a thread that destroys the object meanwhile returns the
// failure value without running: the object's records are gone, and its thread goes on.
TEST(Turn, ACallbackWaitingWhenTheObjectIsDestroyedReturnsZeroWithoutRunning) {
  RecordingFunction function;
  function.Answer(I4(7));
  WaitingCall call;
  HANDLE caller = nullptr;
  bool released = false, letGo = false;
  const bool ended = OnOwnThread([&] {
    IDispatch* object = CreateObject();
    if (object == nullptr) return;
    call.thunk = RegisterThunk<void*>(object, &function, L"r=l");
    if (call.thunk == nullptr) return;
    // This thread holds its turn (it makes no native call): the other thread's callback waits.
    caller = CreateThread(nullptr, 0, &CallThunk, &call, 0, nullptr);
    Sleep(200);
    released = object->Release() == 0;
    // Still on the object's thread, which keeps its turn: only the destruction can let it go.
    letGo = caller != nullptr && WaitForSingleObject(caller, 10000) == WAIT_OBJECT_0;
  }, 20000);
  ASSERT_TRUE(ended);
  ASSERT_NE(caller, nullptr);
  EXPECT_TRUE(released);
  EXPECT_TRUE(letGo) << "the callback still waited after its object was destroyed";
  CloseHandle(caller);
  EXPECT_EQ(call.answer, 0.0);
  EXPECT_EQ(function.Calls().size(), 0u) << "the script function ran for a destroyed object";
}

}  // namespace
