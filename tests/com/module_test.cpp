// The server module as the COM runtime sees it: unload answers, the class factory and creation.
#include <gtest/gtest.h>
#include <objbase.h>
#include <functional>
#include "com/com_client.h"
#include "com/server_copy.h"

using namespace comtest;

namespace {

// The server is a member, so each test works on a ServerCopy of its own and locks or objects of
// one test do not carry over through the fixture.
class Module : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(server.module(), nullptr); }
  // The caller owns the one reference returned. A fatal assertion cannot stand in a function with
  // a return value, so a failure reaches the caller as null.
  IClassFactory* Factory() {
    IClassFactory* factory = nullptr;
    EXPECT_EQ(server.GetClassObject(kClassId, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    return factory;
  }
  ServerCopy server{L"module"};
};

TEST_F(Module, CanUnloadRightAfterLoading) { EXPECT_EQ(server.CanUnloadNow(), S_OK); }

TEST_F(Module, FactoryReferenceKeepsTheModule) {
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(server.CanUnloadNow(), S_FALSE);
  IUnknown* unknown = nullptr;
  EXPECT_EQ(factory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_EQ(unknown, static_cast<IUnknown*>(factory));
  // One reference came from Factory and one from QueryInterface, so this is the third. Both
  // pointers are the same object, and it does not matter through which one a reference is given
  // back.
  EXPECT_EQ(factory->AddRef(), 3u);
  EXPECT_EQ(factory->Release(), 2u);
  EXPECT_EQ(unknown->Release(), 1u);
  EXPECT_EQ(server.CanUnloadNow(), S_FALSE);
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(server.CanUnloadNow(), S_OK);
}

TEST_F(Module, LiveObjectKeepsTheModule) {
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  IDispatch* object = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object)), S_OK);
  // With the factory gone, only the object itself can keep the module loaded.
  factory->Release();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(server.CanUnloadNow(), S_FALSE);
  IDispatch* second = nullptr;
  EXPECT_EQ(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&second)), S_OK);
  // The count is 1 because second still holds the object; the module must stay until that
  // reference goes too.
  EXPECT_EQ(object->Release(), 1u);
  EXPECT_EQ(server.CanUnloadNow(), S_FALSE);
  EXPECT_EQ(second->Release(), 0u);
  EXPECT_EQ(server.CanUnloadNow(), S_OK);
}

TEST_F(Module, ServerLockKeepsTheModule) {
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  // The lock belongs to the module and not to the factory that set it, so it outlasts this release
  // and a different factory can undo it below.
  factory->Release();
  EXPECT_EQ(server.CanUnloadNow(), S_FALSE);
  factory = Factory();
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  EXPECT_EQ(server.CanUnloadNow(), S_OK);
}

TEST_F(Module, OnlyExactlyOneLocksTheServer) {
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  // 1 then 2: the 2 is an unlock.
  factory->LockServer(1);
  factory->LockServer(2);
  factory->Release();
  EXPECT_EQ(server.CanUnloadNow(), S_OK);
  // 2 alone: the count goes below 0 and keeps the module loaded until it is balanced.
  factory = Factory();
  factory->LockServer(2);
  factory->Release();
  // Unloading needs a count of exactly 0: at -1 the answer is still S_FALSE, and the single lock
  // below brings it back to 0.
  EXPECT_EQ(server.CanUnloadNow(), S_FALSE);
  factory = Factory();
  factory->LockServer(1);
  factory->Release();
  EXPECT_EQ(server.CanUnloadNow(), S_OK);
}

TEST_F(Module, WrongClassIsNotAvailable) {
  // A non-null start value shows that the server itself clears the pointer when it refuses.
  void* out = reinterpret_cast<void*>(0x1234);
  // IID_IDispatch serves here as a GUID that is not the server's class; the interface asked for is
  // a valid one, so only the class can be the reason.
  EXPECT_EQ(server.GetClassObject(IID_IDispatch, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(server.CanUnloadNow(), S_OK);
}

TEST_F(Module, FactoryAnswersItsTwoInterfacesOnly) {
  IUnknown* unknown = nullptr;
  EXPECT_EQ(server.GetClassObject(kClassId, IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  ASSERT_NE(unknown, nullptr);
  // Both ways to an interface are tried, through the module and through a factory that already
  // exists.
  for (const IID& iid : {IID_IDispatch, IID_IPersist, IID_IMarshal, IID_NULL}) {
    void* out = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(server.GetClassObject(kClassId, iid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(unknown->QueryInterface(iid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
  // Reaching 0 here shows that the refused queries took no reference.
  EXPECT_EQ(unknown->Release(), 0u);
  EXPECT_EQ(server.CanUnloadNow(), S_OK);
}

// An outer unknown that counts what the server asks of it.
struct Outer : IUnknown {
  int calls = 0;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    ++calls;
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are fixed numbers, since the object lives on the test's stack and is not destroyed
  // through Release.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++calls, 2; }
  ULONG STDMETHODCALLTYPE Release() override { return ++calls, 1; }
};

TEST_F(Module, AggregationIsRefusedAndNothingIsMade) {
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  Outer outer;
  void* out = reinterpret_cast<void*>(0x1234);
  // IID_IUnknown is the interface COM requires when aggregating, so the refusal cannot be blamed
  // on the interface.
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, reinterpret_cast<void*>(0x1234)) << "the out pointer is not written";
  EXPECT_EQ(outer.calls, 0);
  factory->Release();
  EXPECT_EQ(server.CanUnloadNow(), S_OK) << "an object was counted";
}

TEST_F(Module, UnsupportedInterfaceOnTheNewObjectDestroysItAgain) {
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  // The object that fails its interface takes a slot (this thread is multithreaded) and must
  // give it back: the next free slot stays the same.
  DWORD freeSlot = TlsAlloc();
  TlsFree(freeSlot);
  for (const IID& iid : {IID_IClassFactory, IID_ITypeInfo}) {
    void* out = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(factory->CreateInstance(nullptr, iid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
  // A null out pointer fails as well, and the checks below cover that call too: neither a slot nor
  // a count may remain.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, nullptr), E_POINTER);
  DWORD probe = TlsAlloc();
  EXPECT_EQ(probe, freeSlot) << "the failed object kept its slot";
  TlsFree(probe);
  factory->Release();
  EXPECT_EQ(server.CanUnloadNow(), S_OK) << "the failed object is still counted";
}

TEST_F(Module, ObjectOnAMultithreadedThreadTakesASlotUntilItGoes) {
  DWORD freeSlot = TlsAlloc();
  // Allocating and freeing at once tells which index the next TlsAlloc will return. This holds
  // only while nothing else in the process takes or frees a slot in between.
  TlsFree(freeSlot);
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  IDispatch* object = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object)), S_OK);
  factory->Release();
  DWORD probe = TlsAlloc();
  // This thread is multithreaded because main calls CoInitializeEx with COINIT_MULTITHREADED;
  // under another model the test would lose its meaning.
  EXPECT_NE(probe, freeSlot) << "no slot taken on a multithreaded thread";
  TlsFree(probe);
  object->Release();
  probe = TlsAlloc();
  EXPECT_EQ(probe, freeSlot) << "slot not freed at destruction";
  TlsFree(probe);
}

TEST_F(Module, ObjectOnASingleThreadedThreadTakesNoSlot) {
  DWORD freeSlot = TlsAlloc();
  TlsFree(freeSlot);
  DWORD probe = 0;
  IDispatch* object = nullptr;
  struct Job {
    ServerCopy* server;
    IDispatch** object;
    DWORD* probe;
  } job{&server, &object, &probe};
  // The lambda must capture nothing to convert to a thread procedure, so the locals travel through
  // job. It lives on this stack, which is valid because the test waits for the thread to end.
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](void* parameter) WINAPI -> DWORD {
        Job* job = static_cast<Job*>(parameter);
        // The apartment is chosen per thread, so the object has to be created on this one to count
        // as single-threaded.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        IClassFactory* factory = nullptr;
        job->server->GetClassObject(kClassId, IID_IClassFactory, reinterpret_cast<void**>(&factory));
        if (factory != nullptr) {
          factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(job->object));
          factory->Release();
        }
        *job->probe = TlsAlloc();
        TlsFree(*job->probe);
        // Released in its own apartment, before CoUninitialize. The test's pointer stays non-null
        // but dangling, and below it is only compared with null.
        if (*job->object != nullptr) (*job->object)->Release();
        CoUninitialize();
        return 0;
      },
      &job, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  EXPECT_NE(object, nullptr);
  EXPECT_EQ(probe, freeSlot) << "a single-threaded object took a slot";
  EXPECT_EQ(server.CanUnloadNow(), S_OK);
}

}  // namespace
