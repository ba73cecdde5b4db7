// The saved last error of one object called from two threads: per thread for an object created in
// the multithreaded apartment, shared for one created in a single-threaded apartment.
#include <gtest/gtest.h>
#include <objbase.h>
#include "com/call_support.h"
#include "com/com_client.h"

using namespace comtest;

namespace {

// An object made through the class factory on a thread that entered the given apartment.
struct CreationJob {
  DWORD apartment;
  IDispatch* object = nullptr;
};

DWORD WINAPI CreateInApartment(void* parameter) {
  auto* job = static_cast<CreationJob*>(parameter);
  CoInitializeEx(nullptr, job->apartment);
  IClassFactory* factory = nullptr;
  if (GetClassObject(kClassId, IID_IClassFactory, reinterpret_cast<void**>(&factory)) == S_OK) {
    factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&job->object));
    factory->Release();
  }
  CoUninitialize();
  return 0;
}

IDispatch* CreateOnNewThread(DWORD apartment) {
  CreationJob job{apartment};
  HANDLE thread = CreateThread(nullptr, 0, CreateInApartment, &job, 0, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return job.object;
}

// One of two threads: saves its own value through the flagged call, waits until the other thread
// has saved its value, then reads what LastError gives on this thread.
struct CallerJob {
  IDispatch* object;
  DISPID setter;
  uint32_t value;
  HANDLE saved;       // signalled by this thread after its call
  HANDLE otherSaved;  // waited for before reading
  HRESULT hr = E_FAIL;
  int64_t read = -1;
};

DWORD WINAPI SaveThenRead(void* parameter) {
  auto* job = static_cast<CallerJob*>(parameter);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  CallOutcome call = CallId(job->object, job->setter, {UI8(job->value)});
  job->hr = call.hr;
  SetEvent(job->saved);
  WaitForSingleObject(job->otherSaved, INFINITE);
  CallOutcome read = CallId(job->object, 3);
  if (read.hr == S_OK && read.result.vt == VT_I4) job->read = read.result.lVal;
  CoUninitialize();
  return 0;
}

// Runs the two threads in the order first-saves, second-saves, both read; gives what each read.
void RunTwoThreads(IDispatch* object, int64_t* firstRead, int64_t* secondRead) {
  DISPID setter = calltest::RegisterFixtureExport(object, "FixtureSetLastError", {L"i=u", L"r=u", L"f=l"});
  HANDLE firstSaved = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE secondSaved = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE never = CreateEventW(nullptr, TRUE, TRUE, nullptr);  // already signalled
  CallerJob first{object, setter, 11, firstSaved, secondSaved};
  CallerJob second{object, setter, 22, secondSaved, never};
  HANDLE a = CreateThread(nullptr, 0, SaveThenRead, &first, 0, nullptr);
  WaitForSingleObject(firstSaved, INFINITE);
  HANDLE b = CreateThread(nullptr, 0, SaveThenRead, &second, 0, nullptr);
  HANDLE threads[2] = {a, b};
  WaitForMultipleObjects(2, threads, TRUE, INFINITE);
  for (HANDLE h : {a, b, firstSaved, secondSaved, never}) CloseHandle(h);
  EXPECT_EQ(first.hr, S_OK);
  EXPECT_EQ(second.hr, S_OK);
  *firstRead = first.read;
  *secondRead = second.read;
}

TEST(LastErrorThreads, ObjectOfTheMultithreadedApartmentKeepsOneValuePerThread) {
  IDispatch* object = CreateOnNewThread(COINIT_MULTITHREADED);
  ASSERT_NE(object, nullptr);
  int64_t first = 0, second = 0;
  RunTwoThreads(object, &first, &second);
  EXPECT_EQ(first, 11);
  EXPECT_EQ(second, 22);
  // This thread made no flagged call of its own.
  EXPECT_EQ(Call(object, L"LastError").Int(), 0);
  object->Release();
}

TEST(LastErrorThreads, ObjectOfASingleThreadedApartmentSharesOneValue) {
  IDispatch* object = CreateOnNewThread(COINIT_APARTMENTTHREADED);
  ASSERT_NE(object, nullptr);
  int64_t first = 0, second = 0;
  RunTwoThreads(object, &first, &second);
  EXPECT_EQ(first, 22) << "the second thread's call overwrote the one shared value";
  EXPECT_EQ(second, 22);
  EXPECT_EQ(Call(object, L"LastError").Int(), 22);
  object->Release();
}

}  // namespace
