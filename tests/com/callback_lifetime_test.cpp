// Callbacks and the lifetime of the object that owns them: the owner released inside its own
// callback, thunks called by native code after the object is gone (a timer, a work item, any
// caller), and the memory the thunks, records and code live in.
#include <gtest/gtest.h>
#include <string.h>
#include <vector>
#include "com/callback_support.h"
#include "com/stress_support.h"

using namespace comtest;
using namespace stresstest;

namespace {

bool IsExecutable(DWORD protect) {
  return (protect & (PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) != 0;
}

MEMORY_BASIC_INFORMATION Query(const void* address) {
  MEMORY_BASIC_INFORMATION info{};
  VirtualQuery(address, &info, sizeof info);
  return info;
}

const void* Export(const wchar_t* module, const char* name) {
  return reinterpret_cast<const void*>(GetProcAddress(LoadLibraryW(module), name));
}

}  // namespace

// Object A registers a callback; object B's Invoke hands it to a native function; the script
// function drops the last reference on A in its first call. A lives until that dispatch returns
// (its record still holds the function then); afterwards the native function's further calls of
// the thunk find it retired: they return 0, which ends the enumeration, and run no script.
TEST(CallbackLifetime, OwnerReleasedInsideItsOwnCallbackLivesUntilTheDispatchReturns) {
  struct Case {
    const wchar_t* module;
    const char* function;
    std::initializer_list<const wchar_t*> signature;
    const wchar_t* parameters;
    const wchar_t* flags;
  } cases[] = {
      {L"kernel32.dll", "EnumSystemCodePagesW", {L"i=pl", L"r=l"}, L"i=p", nullptr},
      {L"msvcrt.dll", "qsort", {L"i=pppp"}, L"i=pp", L"f=c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    IDispatch* owner = CreateObject();
    ObjectHolder caller;
    ASSERT_NE(owner, nullptr);
    RecordingFunction function;
    function.Answer(I4(1));
    long referencesInside = 0;
    bool released = false;
    function.During([&] {
      if (released) return;
      released = true;
      EXPECT_EQ(owner->Release(), 1u) << "only the reference of the running dispatch is left";
      referencesInside = function.References();
    });
    const uint64_t thunk = reinterpret_cast<uint64_t>(RegisterThunk<void*>(owner, &function, c.parameters, L"r=l", c.flags));
    ASSERT_NE(thunk, 0u);
    ASSERT_NE(RegisterAddress(caller.object, Export(c.module, c.function), L"Native", c.signature), 0u);
    std::vector<int32_t> numbers = {5, 3, 9, 1, 7, 2};
    std::vector<VARIANT> args = {Ptr(reinterpret_cast<void*>(thunk)), I4(CP_INSTALLED)};
    if (strcmp(c.function, "qsort") == 0) {
      args = {Ptr(numbers.data()), I4(static_cast<int>(numbers.size())), I4(4), Ptr(reinterpret_cast<void*>(thunk))};
    }
    CallOutcome outcome = Call(caller.object, L"Native", args);
    EXPECT_EQ(outcome.hr, S_OK);
    EXPECT_TRUE(released);
    EXPECT_EQ(referencesInside, 2) << "the owner (and its record's reference) went inside its own callback";
    EXPECT_EQ(function.References(), 1) << "the owner was not destroyed once the dispatch returned";
    EXPECT_EQ(function.Calls().size(), 1u) << "a call after the owner was gone reached the script";
  }
}

namespace {

struct TimerDone {
  HANDLE event;
};
void CALLBACK SignalTimer(void* context, BOOLEAN) { SetEvent(static_cast<TimerDone*>(context)->event); }

// Calls the thunk once the object is gone, as a pool work item that kept its address would.
struct LateCall {
  const void* thunk;
  HANDLE gone, done;
};
DWORD WINAPI CallWhenGone(void* context) {
  auto* call = static_cast<LateCall*>(context);
  WaitForSingleObject(call->gone, 5000);
  reinterpret_cast<DWORD(WINAPI*)(void*)>(const_cast<void*>(call->thunk))(nullptr);
  SetEvent(call->done);
  return 0;
}

}  // namespace

// A timer due after the object's release: the timer thread calls the retired thunk, which
// returns without running the script. A second timer of the same queue, due later, tells when
// the first has fired.
TEST(CallbackLifetime, TimerPendingWhenTheObjectGoesFindsTheThunkRetired) {
  ObjectHolder holder;
  RecordingFunction function;
  auto thunk = RegisterThunk<WAITORTIMERCALLBACK>(holder.object, &function, L"i=pb");
  ASSERT_NE(thunk, nullptr);
  HANDLE queue = CreateTimerQueue();
  ASSERT_NE(queue, nullptr);
  TimerDone done = {CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  HANDLE late = nullptr, marker = nullptr;
  ASSERT_TRUE(CreateTimerQueueTimer(&late, queue, thunk, nullptr, 150, 0, WT_EXECUTEDEFAULT));
  ASSERT_TRUE(CreateTimerQueueTimer(&marker, queue, SignalTimer, &done, 600, 0, WT_EXECUTEDEFAULT));
  holder.ReleaseNow();
  EXPECT_EQ(WaitForSingleObject(done.event, 10000), WAIT_OBJECT_0);
  // Waits for every callback of the queue to end.
  DeleteTimerQueueEx(queue, INVALID_HANDLE_VALUE);
  CloseHandle(done.event);
  EXPECT_TRUE(function.Calls().empty()) << "the retired thunk ran the script";
  EXPECT_EQ(function.References(), 1);
}

TEST(CallbackLifetime, WorkItemPendingWhenTheObjectGoesFindsTheThunkRetired) {
  ObjectHolder holder;
  RecordingFunction function;
  function.Answer(I4(5));
  auto thunk = RegisterThunk<void*>(holder.object, &function, L"i=p", L"r=l");
  ASSERT_NE(thunk, nullptr);
  LateCall call = {thunk, CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  ASSERT_TRUE(QueueUserWorkItem(CallWhenGone, &call, WT_EXECUTEDEFAULT));
  holder.ReleaseNow();
  SetEvent(call.gone);
  EXPECT_EQ(WaitForSingleObject(call.done, 10000), WAIT_OBJECT_0);
  CloseHandle(call.gone);
  CloseHandle(call.done);
  EXPECT_TRUE(function.Calls().empty()) << "the retired thunk ran the script";
}

// Called directly after the release, retired thunks of every result kind give the failure value
// and leave the stack as the caller expects, many times over.
TEST(CallbackLifetime, RetiredThunksReturnZeroOfTheirResultKind) {
  ObjectHolder holder;
  RecordingFunction function;
  function.Answer(R8(2.5));
  auto integer = RegisterThunk<intptr_t(WINAPI*)(intptr_t, intptr_t)>(holder.object, &function, L"i=hh", L"r=h");
  auto number = RegisterThunk<double(WINAPI*)(double, int32_t)>(holder.object, &function, L"i=dl", L"r=d");
  auto single = RegisterThunk<float(WINAPI*)(float)>(holder.object, &function, L"i=f", L"r=f");
  auto callerPopped = RegisterThunk<int32_t(__cdecl*)(int32_t, int32_t, int32_t)>(holder.object, &function, L"i=lll", L"r=l", L"f=c");
  ASSERT_TRUE(integer && number && single && callerPopped);
  ASSERT_EQ(number(1.0, 2), 2.5) << "live, the thunk reaches the script";
  holder.ReleaseNow();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(integer(i, -i), 0);
    ASSERT_EQ(number(i + 0.5, i), 0.0);
    ASSERT_EQ(single(1.5f), 0.0f);
    ASSERT_EQ(callerPopped(i, i, i), 0);
  }
  EXPECT_EQ(function.Calls().size(), 1u) << "only the live call reached the script";
  EXPECT_EQ(function.References(), 1);
}

// Every page of the memory thunks and registered code run from is execute-read, never writable;
// the records and the script function's pointer lie outside executable memory.
TEST(CallbackLifetime, ThunksAndCodeRunFromPagesThatAreNeverWritable) {
  ObjectHolder holder;
  RecordingFunction function;
  std::vector<const uint8_t*> runs;
  for (const wchar_t* parameters : {L"i=l", L"i=dd", L"i=wsz"}) {
    runs.push_back(RegisterThunk<const uint8_t*>(holder.object, &function, parameters, L"r=l"));
  }
  for (const wchar_t* code : {L"31 C0 C3", L"90 90 C3"}) {
    CallOutcome placed = Call(holder.object, L"RegisterCode", {Str(code)});
    ASSERT_EQ(placed.hr, S_OK);
    runs.push_back(reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(placed.Int())));
  }
  for (const uint8_t* run : runs) {
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(run) % 16, 0u) << "blocks are 16-byte aligned";
    // Every page of the allocation that holds it.
    const MEMORY_BASIC_INFORMATION first = Query(run);
    const uint8_t* page = static_cast<const uint8_t*>(first.AllocationBase);
    for (MEMORY_BASIC_INFORMATION info = Query(page); info.AllocationBase == first.AllocationBase && info.State == MEM_COMMIT;
         page = static_cast<const uint8_t*>(info.BaseAddress) + info.RegionSize, info = Query(page)) {
      EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_EXECUTE_READ)) << "at " << static_cast<const void*>(page);
    }
  }
  for (size_t i = 0; i < 3; ++i) {
    const uint8_t* record = RecordOfThunk(reinterpret_cast<uint64_t>(runs[i]));
    EXPECT_EQ(CallbackFunction(record), static_cast<IDispatch*>(&function));
    EXPECT_FALSE(IsExecutable(Query(record).Protect)) << "a callback record lies in executable memory";
  }
}
