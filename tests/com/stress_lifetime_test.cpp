// Many threads around one object's lifetime state: the saved last error per thread or shared,
// and objects made and released everywhere until the module may unload.
#include <gtest/gtest.h>
#include <objbase.h>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include "com/callback_support.h"
#include "com/com_client.h"
#include "com/recording_function.h"
#include "com/stress_support.h"

using namespace comtest;
using namespace stresstest;

namespace {

// ---- the saved last error ----------------------------------------------------------------------

struct CreationJob {
  DWORD apartment;
  IDispatch* object = nullptr;
};

IDispatch* CreateInApartment(DWORD apartment) {
  CreationJob job{apartment};
  std::thread([&job] {
    CoInitializeEx(nullptr, job.apartment);
    job.object = CreateObject();
    CoUninitialize();
  }).join();
  return job.object;
}

// An object made in the apartment, with the fixture's SetLastError registered as SetError (flag
// "f=l": each call saves the last error); null when either step failed.
IDispatch* CreateWithSetError(DWORD apartment) {
  IDispatch* object = CreateInApartment(apartment);
  if (object == nullptr) return nullptr;
  if (RegisterAddress(object, FixtureAddress("FixtureSetLastError"), L"SetError", {L"i=u", L"r=u", L"f=l"}) == 0) {
    object->Release();
    return nullptr;
  }
  return object;
}

constexpr int kErrorThreads = 8;
constexpr int kErrorRounds = 400;

uint32_t WrittenError(int t, int i) { return static_cast<uint32_t>(1 + t * 100000 + i); }

// Every thread saves its own values through the flagged call and reads LastError after each.
// reads[t] collects what thread t read.
void SaveAndReadOnEightThreads(IDispatch* object, std::vector<uint32_t> (&reads)[kErrorThreads]) {
  DISPID setter = DispIdOf(object, L"SetError");
  RunTogether(kErrorThreads, [&](int t) {
    reads[t].reserve(kErrorRounds);
    for (int i = 0; i < kErrorRounds; ++i) {
      CallOutcome saved = CallId(object, setter, {UI8(WrittenError(t, i))});
      if (i % 4 == 0) SwitchToThread();  // let the other threads' calls come between
      CallOutcome read = CallId(object, 3);
      reads[t].push_back(saved.hr == S_OK && read.hr == S_OK ? static_cast<uint32_t>(AsInt64(read.result)) : 0xDEAD);
    }
  });
}

TEST(StressConcurrency, SavedLastErrorIsPerThreadOnAnObjectOfTheMultithreadedApartment) {
  IDispatch* object = CreateWithSetError(COINIT_MULTITHREADED);
  ASSERT_NE(object, nullptr);
  std::vector<uint32_t> reads[kErrorThreads];
  SaveAndReadOnEightThreads(object, reads);
  size_t foreign = 0;
  for (int t = 0; t < kErrorThreads; ++t) {
    for (int i = 0; i < kErrorRounds; ++i) foreign += reads[t][i] != WrittenError(t, i);
  }
  EXPECT_EQ(foreign, 0u) << "reads that did not give the thread's own last value";
  EXPECT_EQ(Call(object, L"LastError").Int(), 0) << "this thread saved nothing";
  EXPECT_EQ(object->Release(), 0u);
}

TEST(StressConcurrency, SavedLastErrorIsSharedOnAnObjectOfASingleThreadedApartment) {
  IDispatch* object = CreateWithSetError(COINIT_APARTMENTTHREADED);
  ASSERT_NE(object, nullptr);
  std::vector<uint32_t> reads[kErrorThreads];
  SaveAndReadOnEightThreads(object, reads);
  std::set<uint32_t> written;
  for (int t = 0; t < kErrorThreads; ++t) {
    for (int i = 0; i < kErrorRounds; ++i) written.insert(WrittenError(t, i));
  }
  // A read may also meet the 0 that a flagged call on another thread stores before it calls.
  size_t strange = 0;
  for (const auto& list : reads) {
    for (uint32_t value : list) strange += value != 0 && written.count(value) == 0;
  }
  EXPECT_EQ(strange, 0u) << "reads of a value that no thread wrote";
  // The last save of all is what every thread sees now, this one included.
  const uint32_t shared = static_cast<uint32_t>(Call(object, L"LastError").Int());
  EXPECT_EQ(written.count(shared), 1u) << shared;
  EXPECT_EQ(object->Release(), 0u);
}

// ---- objects made and released everywhere ------------------------------------------------------

constexpr int kLifeThreads = 8;
constexpr int kObjectsEach = 200;
constexpr int kCountStorm = 20000;

TEST(StressConcurrency, ObjectsMadeAndReleasedOnManyThreadsLeaveTheModuleFreeToUnload) {
  ASSERT_EQ(CanUnloadNow(), S_OK) << "an earlier test left an object, a lock or a factory reference";
  RecordingFunction function;
  IDispatch* held = CreateObject();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  std::mutex handMutex;
  std::vector<std::pair<int, IDispatch*>> handed;  // made on one thread, released on another
  Faults faults;
  RunTogether(
      kLifeThreads,
      [&](int t) {
        IClassFactory* factory = nullptr;
        if (GetClassObject(kClassId, IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK) {
          faults.Note("no factory");
          return;
        }
        for (int i = 0; i < kObjectsEach; ++i) {
          IDispatch* object = nullptr;
          if (factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object)) != S_OK) {
            faults.Note("CreateInstance failed");
            continue;
          }
          RegisterAddress(object, FixtureAddress("FixtureAdd4"), L"Add", {L"i=llll", L"r=l"});
          if (RegisterCallbackCall(object, &function, L"r=l").hr != S_OK) faults.Note("RegisterCallback failed");
          CallOutcome sum = Call(object, L"Add", {I4(t), I4(i), I4(1), I4(2)});
          if (sum.hr != S_OK || sum.Int() != t + i + 3) faults.Note("Add gave another sum");
          std::lock_guard<std::mutex> lock(handMutex);
          if (i % 4 == 0) {
            handed.emplace_back(t, object);
          } else {
            object->Release();
          }
          auto other = std::find_if(handed.begin(), handed.end(), [t](const auto& entry) { return entry.first != t; });
          if (other != handed.end()) {
            if (other->second->Release() != 0) faults.Note("a handed-over object was still referenced");
            handed.erase(other);
          }
        }
        factory->Release();
      },
      [](int t) { return t % 2 == 0 ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED; });
  for (const auto& entry : handed) entry.second->Release();
  EXPECT_EQ(faults.Count(), 0) << faults.First();
  EXPECT_EQ(CanUnloadNow(), S_FALSE) << "one object is still held";

  // References taken on every thread at once, then given back on every thread at once: the count
  // must be exact after each phase (the releases run only when the count is right, since a count
  // that lost increments would destroy the object while other threads still hold it).
  RunTogether(kLifeThreads, [&](int) {
    for (int i = 0; i < kCountStorm; ++i) held->AddRef();
  });
  const ULONG counted = held->AddRef();
  held->Release();
  ASSERT_EQ(counted, static_cast<ULONG>(kLifeThreads * kCountStorm + 2)) << "AddRef lost increments";
  RunTogether(kLifeThreads, [&](int) {
    for (int i = 0; i < kCountStorm; ++i) held->Release();
  });
  EXPECT_EQ(held->AddRef(), 2u) << "Release lost decrements";
  EXPECT_EQ(held->Release(), 1u);
  EXPECT_EQ(held->Release(), 0u);
  EXPECT_EQ(CanUnloadNow(), S_OK);
  EXPECT_EQ(function.References(), 1);
}

}  // namespace
