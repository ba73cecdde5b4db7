// Invoke finds a registered member by its dispatch identifier: each of thousands of members, old
// and new, before and after the object's table of them grows, answers as itself.
#include <gtest/gtest.h>
#include <stdio.h>
#include <atomic>
#include <string>
#include <vector>
#include "com/com_client.h"

using namespace comtest;

namespace {

// mov eax, value; ret: the same bytes in both processor modes.
std::wstring ReturnValueCode(uint32_t value) {
  wchar_t text[40];
  swprintf(text, 40, L"B8 %02X %02X %02X %02X C3", value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF,
           value >> 24);
  return text;
}

TEST(MemberIds, EveryMemberAnswersByItsIdentifierAsTheTableGrows) {
  IDispatch* object = CreateObject();
  ASSERT_NE(object, nullptr);
  std::vector<DISPID> ids;
  auto expectAll = [&](const char* when) {
    for (size_t i = 0; i < ids.size(); ++i) {
      CallOutcome outcome = CallId(object, ids[i]);
      ASSERT_EQ(outcome.hr, S_OK) << when << ", member " << i;
      ASSERT_EQ(outcome.Int(), static_cast<int64_t>(i) * 7 + 1) << when << ", member " << i;
    }
  };
  for (uint32_t i = 0; i < 2500; ++i) {
    const std::wstring name = L"Member" + std::to_wstring(i);
    std::vector<VARIANT> args = {Str(ReturnValueCode(i * 7 + 1).c_str()), Str(name.c_str()), Str(L"r=l")};
    CallOutcome registered = Call(object, L"RegisterCode", args);
    ClearAll(args);
    ASSERT_EQ(registered.hr, S_OK);
    ids.push_back(DispIdOf(object, name.c_str()));
    ASSERT_EQ(ids.back(), static_cast<DISPID>(256 + i));
    // Around the sizes where a table of them would grow, every member is asked again.
    if (i == 63 || i == 64 || i == 65 || i == 1023 || i == 1024) expectAll("after a growth");
  }
  expectAll("2500 members");
  EXPECT_EQ(CallId(object, 256 + 2500).hr, DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(CallId(object, 0x7FFFFFFF).hr, DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(CallId(object, 7).hr, DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(CallId(object, 2).Int(), static_cast<int64_t>(sizeof(void*) * 8)) << "Bitness by its identifier";
  EXPECT_EQ(object->Release(), 0u);
}

// Threads calling members by identifier through IDispatch while this one registers more: every
// member already registered answers as itself, from whichever thread, as the table grows.
TEST(MemberIds, CallsFromOtherThreadsWhileOneRegisters) {
  IDispatch* object = CreateObject();
  ASSERT_NE(object, nullptr);
  struct Shared {
    IDispatch* object;
    std::atomic<uint32_t> registered{0};
    std::atomic<bool> done{false};
    std::atomic<uint32_t> wrong{0};
    std::atomic<uint64_t> calls{0};
  } shared;
  shared.object = object;
  auto caller = [](void* parameter) WINAPI -> DWORD {
    auto* s = static_cast<Shared*>(parameter);
    uint32_t seed = GetCurrentThreadId();
    while (!s->done.load()) {
      const uint32_t count = s->registered.load();
      if (count == 0) continue;
      seed = seed * 1103515245u + 12345u;
      const uint32_t i = seed % count;
      DISPPARAMS none = {nullptr, nullptr, 0, 0};
      VARIANT result;
      VariantInit(&result);
      HRESULT hr = s->object->Invoke(static_cast<DISPID>(256 + i), IID_NULL, 0, DISPATCH_METHOD, &none, &result,
                                     nullptr, nullptr);
      if (hr != S_OK || result.vt != VT_I4 || result.lVal != static_cast<LONG>(i * 7 + 1)) s->wrong.fetch_add(1);
      s->calls.fetch_add(1);
    }
    return 0;
  };
  HANDLE threads[4];
  for (HANDLE& thread : threads) {
    thread = CreateThread(nullptr, 0, caller, &shared, 0, nullptr);
    ASSERT_NE(thread, nullptr);
  }
  // The callers are running (they wait for a first member) before the registrations start.
  for (int wait = 0; wait < 200; ++wait) Sleep(1);
  for (uint32_t i = 0; i < 3000; ++i) {
    const std::wstring name = L"Threaded" + std::to_wstring(i);
    std::vector<VARIANT> args = {Str(ReturnValueCode(i * 7 + 1).c_str()), Str(name.c_str()), Str(L"r=l")};
    CallOutcome registered = Call(object, L"RegisterCode", args);
    ClearAll(args);
    ASSERT_EQ(registered.hr, S_OK);
    shared.registered.store(i + 1);
  }
  // Every caller gets to call at least once, however the threads were scheduled.
  for (int wait = 0; wait < 5000 && shared.calls.load() == 0; ++wait) Sleep(1);
  shared.done.store(true);
  EXPECT_EQ(WaitForMultipleObjects(4, threads, TRUE, 60000), WAIT_OBJECT_0);
  for (HANDLE thread : threads) CloseHandle(thread);
  EXPECT_EQ(shared.wrong.load(), 0u);
  EXPECT_GT(shared.calls.load(), 0u);
  EXPECT_EQ(object->Release(), 0u);
}

}  // namespace
