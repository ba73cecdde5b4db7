// The object's spine: the constant member chain, the template a new object is made from, its
// IUnknown/IDispatch housekeeping, where it keeps the saved last error, and its destruction.
#include <gtest/gtest.h>
#include <objbase.h>
#include <string.h>
#include <functional>
#include <string>
#include "convert/ole_values.h"
#include "import_patch.h"
#include "module/module_state.h"
#include "object/bridge_object.h"
#include "object/builtin_members.h"

namespace {

struct BuiltinRow {
  const wchar_t* name;
  uint32_t dispId;
  char returnLetter;
  uint8_t minArgs;
  uint8_t maxArgs;
  const char* argLetters;
  BuiltinHandler handler;
  uint8_t flags;  // kGuardedHandler for those that touch memory or objects by a script's address
};

const BuiltinRow kExpected[] = {
    {L"NumGet", 255, 0, 1, 3, "pvw", &NumGetMember, kGuardedHandler},
    {L"NumPut", 254, 'p', 2, 4, "vpvw", &NumPutMember, kGuardedHandler},
    {L"StrGet", 253, 0, 1, 3, "pvw", &StrGetMember, kGuardedHandler},
    {L"StrPut", 252, 'p', 2, 4, "wpvw", &StrPutMember, kGuardedHandler},
    {L"StrPtr", 251, 'p', 1, 2, "ww", &StrPtrMember, 0},
    {L"Space", 250, 0, 1, 2, "uw", &SpaceMember, 0},
    {L"ObjGet", 249, 0, 1, 1, "p", &ObjGetMember, kGuardedHandler},
    {L"ObjPtr", 248, 'p', 1, 1, "v", &ObjPtrMember, 0},
    {L"ArrPtr", 247, 'p', 1, 1, "v", &ArrPtrMember, 0},
    {L"VarPtr", 246, 'p', 1, 1, "v", &VarPtrMember, 0},
    {L"MemAlloc", 245, 'p', 1, 2, "ul", &MemAllocMember, 0},
    {L"MemFree", 244, 0, 1, 1, "p", &MemFreeMember, 0},
    {L"MemCopy", 243, 'p', 3, 3, "ppu", &MemCopyMember, kGuardedHandler},
    {L"MemRead", 242, 's', 2, 4, "puuu", &MemReadMember, kGuardedHandler},
    {L"MemWrite", 241, 'p', 2, 3, "wpu", &MemWriteMember, kGuardedHandler},
    {L"MemZero", 240, 0, 2, 2, "pu", &MemZeroMember, kGuardedHandler},
    {L"Register", 15, 'p', 2, 5, "wwwww", &RegisterMember, 0},
    {L"RegisterCallback", 14, 'p', 1, 4, "vwww", &RegisterCallbackMember, kGuardedHandler},
    {L"RegisterAddr", 13, 'p', 2, 5, "pwwww", &RegisterAddrMember, 0},
    {L"RegisterCode", 12, 'p', 1, 5, "wwwww", &RegisterCodeMember, 0},
    {L"UseLastError", 4, 0, 1, 1, "l", &UseLastErrorMember, 0},
    {L"LastError", 3, 0, 0, 1, "l", &LastErrorMember, 0},
    {L"Bitness", 2, 'l', 0, 0, "", &BitnessMember, 0},
    {L"Version", 1, 0, 0, 1, "l", &VersionMember, 0},
    {L"Default", 0, 'w', 0, 0, "", &DefaultMember, 0},
};

// Converts character by character, which is enough for the ASCII member names used in test
// messages.
std::string Narrow(const wchar_t* text) { return std::string(text, text + wcslen(text)); }

TEST(BuiltinMembers, ChainHoldsExactlyTheTwentyFiveRecordsInOrder) {
  const MemberRecord* record = BuiltinMembersHead();
  for (const BuiltinRow& row : kExpected) {
    ASSERT_NE(record, nullptr) << "chain ends before " << Narrow(row.name);
    SCOPED_TRACE(Narrow(row.name));
    EXPECT_STREQ(record->name, row.name);
    EXPECT_EQ(record->dispId, row.dispId);
    EXPECT_EQ(record->returnLetter, row.returnLetter);
    EXPECT_EQ(record->minArgs, row.minArgs);
    EXPECT_EQ(record->maxArgs, row.maxArgs);
    EXPECT_EQ(std::string(record->argLetters, record->maxArgs), std::string(row.argLetters));
    EXPECT_EQ(record->entry, reinterpret_cast<const void*>(row.handler));
    EXPECT_EQ(record->flags, row.flags);
    EXPECT_EQ(record->module, nullptr);
    record = record->next;
  }
  EXPECT_EQ(record, nullptr) << "records beyond Default";
  EXPECT_EQ(DISPID_VALUE, 0);
}

// Runs work on a new thread that first enters the given apartment (or none, for coinit < 0).
void OnThread(int coinit, const std::function<void()>& work) {
  // Lives in this stack frame and is passed to the thread by address. That works because the
  // function waits for the thread to end before it returns.
  struct Job {
    int coinit;
    const std::function<void()>* work;
  } job{coinit, &work};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](void* parameter) WINAPI -> DWORD {
        Job* job = static_cast<Job*>(parameter);
        // COINIT_MULTITHREADED is 0, so the test has to be >= 0, and a negative value is free to
        // mean no apartment. The apartment is left on the same thread once the work is done.
        if (job->coinit >= 0) CoInitializeEx(nullptr, static_cast<DWORD>(job->coinit));
        (*job->work)();
        if (job->coinit >= 0) CoUninitialize();
        return 0;
      },
      &job, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

// Returns the object with the one reference from its creation, which the caller must release. The
// creating thread has ended by then, and the tests go on using the raw pointer from other threads.
// If no thread could be started the result stays null, hence the callers' assertions.
BridgeObject* CreateOn(int coinit) {
  BridgeObject* object = nullptr;
  OnThread(coinit, [&] { object = CreateBridgeObject(); });
  return object;
}

TEST(BridgeObject, NewObjectIsTheTemplateAndIsCounted) {
  // The count covers the whole module, so the test compares against a starting value instead of
  // assuming zero.
  LONG live = g_module.liveObjectCount;
  BridgeObject* object = CreateOn(COINIT_MULTITHREADED);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(g_module.liveObjectCount, live + 1);
  EXPECT_EQ(object->refCount, 1u);
  EXPECT_EQ(object->members, BuiltinMembersHead());
  EXPECT_EQ(object->callbacks, nullptr);
  EXPECT_EQ(object->codeStore, nullptr);
  EXPECT_EQ(object->lastError, 0u);
  EXPECT_EQ(object->useLastError, 0);
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(g_module.liveObjectCount, live);
}

TEST(BridgeObject, AnswersIDispatchAndIUnknownOnly) {
  BridgeObject* object = CreateOn(COINIT_MULTITHREADED);
  ASSERT_NE(object, nullptr);
  void* dispatch = nullptr;
  void* unknown = nullptr;
  EXPECT_EQ(object->QueryInterface(IID_IDispatch, &dispatch), S_OK);
  EXPECT_EQ(object->QueryInterface(IID_IUnknown, &unknown), S_OK);
  EXPECT_EQ(dispatch, static_cast<IDispatch*>(object));
  EXPECT_EQ(unknown, dispatch);
  // One reference from creation plus one for each of the two successful queries.
  EXPECT_EQ(object->refCount, 3u);
  for (const IID& other : {IID_IClassFactory, IID_IMarshal, IID_NULL, IID_ITypeInfo}) {
    // Starts as a non-null junk value, so the null check below proves that a refused query clears
    // the caller's pointer.
    void* out = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(object->QueryInterface(other, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(object->refCount, 3u);
  EXPECT_EQ(object->QueryInterface(IID_IDispatch, nullptr), E_POINTER);
  // The three references run down as 3, 2, 3, 2, 1, 0. The last Release destroys the object, so
  // nothing may read it afterwards.
  EXPECT_EQ(object->Release(), 2u);
  EXPECT_EQ(object->AddRef(), 3u);
  EXPECT_EQ(object->Release(), 2u);
  EXPECT_EQ(object->Release(), 1u);
  EXPECT_EQ(object->Release(), 0u);
}

TEST(BridgeObject, HasNoTypeInformation) {
  BridgeObject* object = CreateOn(COINIT_MULTITHREADED);
  ASSERT_NE(object, nullptr);
  // The odd starting value shows that the refusing method leaves the output alone; the pointer
  // passed to GetTypeInfo serves the same purpose.
  UINT count = 77;
  EXPECT_EQ(object->GetTypeInfoCount(&count), E_NOTIMPL);
  EXPECT_EQ(count, 77u);
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(0x5678);
  EXPECT_EQ(object->GetTypeInfo(0, 0, &info), E_NOTIMPL);
  EXPECT_EQ(info, reinterpret_cast<ITypeInfo*>(0x5678));
  object->Release();
}

TEST(BridgeObject, SingleThreadedApartmentSharesTheSavedLastError) {
  BridgeObject* object = CreateOn(COINIT_APARTMENTTHREADED);
  ASSERT_NE(object, nullptr);
  // The process's first single-threaded apartment is its main one.
  EXPECT_TRUE(object->apartmentType == APTTYPE_STA || object->apartmentType == APTTYPE_MAINSTA)
      << object->apartmentType;
  // Index 0 means that no slot is held and the saved error lives in the object's own lastError
  // field.
  EXPECT_EQ(object->tlsIndex, 0u);
  // Saving and reading happen on two different threads, so 1234 can only come through storage that
  // the threads share.
  OnThread(-1, [&] { object->SaveLastError(1234); });
  EXPECT_EQ(object->lastError, 1234u);
  DWORD seen = 0;
  OnThread(-1, [&] { seen = object->SavedLastError(); });
  EXPECT_EQ(seen, 1234u);
  object->Release();
}

TEST(BridgeObject, MultithreadedApartmentKeepsTheSavedLastErrorPerThread) {
  BridgeObject* object = CreateOn(COINIT_MULTITHREADED);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->apartmentType, APTTYPE_MTA);
  EXPECT_NE(object->tlsIndex, 0u);
  DWORD own = 0;
  // Save and read must run within one job: each OnThread call starts a new thread, and a slot's
  // value belongs to its thread.
  OnThread(-1, [&] {
    object->SaveLastError(5);
    own = object->SavedLastError();
  });
  EXPECT_EQ(own, 5u);
  // Starts at 99 so that the 0 must come from the call. A new thread finds zero in a slot it has
  // never set, even though another thread stored 5 there.
  DWORD other = 99;
  OnThread(-1, [&] { other = object->SavedLastError(); });
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(object->lastError, 0u);
  object->Release();
}

TEST(BridgeObject, ThreadWithoutComTakesASlotAsForTheMultithreadedApartment) {
  // Detection fails (or finds the process's implicit multithreaded apartment): a slot either way.
  BridgeObject* object = CreateOn(-1);
  ASSERT_NE(object, nullptr);
  EXPECT_NE(object->tlsIndex, 0u);
  EXPECT_EQ(object->apartmentType, APTTYPE_MTA);
  object->Release();
}

TEST(BridgeObject, DestructionFreesTheSlot) {
  BridgeObject* object = CreateOn(COINIT_MULTITHREADED);
  ASSERT_NE(object, nullptr);
  // Copied before the release, since the object cannot be read after it.
  DWORD index = object->tlsIndex;
  ASSERT_NE(index, 0u);
  // While the object lives the slot is taken: a new slot is another one.
  DWORD probe = TlsAlloc();
  EXPECT_NE(probe, index);
  TlsFree(probe);
  object->Release();
  // The lowest free slot is handed out first, so the freed slot comes back.
  probe = TlsAlloc();
  EXPECT_EQ(probe, index);
  TlsFree(probe);
}

// TlsAlloc and TlsFree as the object sees them, steered by the test.
struct TlsScript {
  int zerosLeft = 0;           // answers 0 this many times first
  bool exhausted = false;      // then TLS_OUT_OF_INDEXES instead of a real slot
  int freedZero = 0;           // TlsFree(0) calls, kept away from the real slot 0
  // The scripted functions reach the real TlsAlloc and TlsFree through these two pointers, so both
  // must be set before a call is passed on.
  ImportPatch* allocPatch = nullptr;
  ImportPatch* freePatch = nullptr;
} g_tls;

// Answers in a fixed order: zeros first, then exhaustion or a real slot. With zerosLeft 1 and
// exhausted true, the first call gives 0 and the second TLS_OUT_OF_INDEXES.
DWORD WINAPI ScriptedTlsAlloc() {
  if (g_tls.zerosLeft > 0) {
    --g_tls.zerosLeft;
    return 0;
  }
  if (g_tls.exhausted) return TLS_OUT_OF_INDEXES;
  return g_tls.allocPatch->original<DWORD(WINAPI*)()>()();
}
BOOL WINAPI ScriptedTlsFree(DWORD index) {
  if (index == 0) {
    ++g_tls.freedZero;
    return TRUE;
  }
  return g_tls.freePatch->original<BOOL(WINAPI*)(DWORD)>()(index);
}

struct ScriptedTls {
  ImportPatch alloc{"kernel32.dll", "TlsAlloc", reinterpret_cast<void*>(&ScriptedTlsAlloc)};
  ImportPatch freeing{"kernel32.dll", "TlsFree", reinterpret_cast<void*>(&ScriptedTlsFree)};
  explicit ScriptedTls(int zeros, bool exhausted) {
    // Filled by position, so the values must follow the field order of TlsScript. The pointers
    // refer to this object's own members and are good only while it lives.
    g_tls = TlsScript{zeros, exhausted, 0, &alloc, &freeing};
  }
};

TEST(BridgeObject, SlotZeroIsTradedForAnotherSlot) {
  BridgeObject* object = nullptr;
  {
    ScriptedTls tls(1, false);
    ASSERT_TRUE(tls.alloc.active() && tls.freeing.active());
    object = CreateOn(COINIT_MULTITHREADED);
    // The first answer was the scripted 0, the second a real slot. The object kept the second and
    // gave back the 0 exactly once.
    EXPECT_EQ(g_tls.freedZero, 1);
  }
  ASSERT_NE(object, nullptr);
  EXPECT_NE(object->tlsIndex, 0u);
  EXPECT_NE(object->tlsIndex, TLS_OUT_OF_INDEXES);
  DWORD index = object->tlsIndex;
  object->Release();
  DWORD probe = TlsAlloc();
  EXPECT_EQ(probe, index);
  TlsFree(probe);
}

TEST(BridgeObject, NoSlotLeftKeepsTheSavedLastErrorInTheObject) {
  // With 0 the first request already fails. With 1 the object gets slot 0, asks again and fails
  // then, so it must still hand back the 0.
  for (int zeros : {0, 1}) {
    SCOPED_TRACE(zeros);
    ScriptedTls tls(zeros, true);
    BridgeObject* object = CreateOn(COINIT_MULTITHREADED);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->tlsIndex, 0u);
    EXPECT_EQ(g_tls.freedZero, zeros);
    object->SaveLastError(42);
    EXPECT_EQ(object->lastError, 42u);
    object->Release();
    // The count must not move during Release: index 0 here stands for no slot, and freeing it
    // would release a slot the object does not own.
    EXPECT_EQ(g_tls.freedZero, zeros) << "a missing slot is not freed";
  }
}

// Makes a record without arguments. The zeroed memory leaves the other fields at zero or null
// until LinkMember sets dispId and next. The tests do not free the record after linking it.
MemberRecord* NewRecord(const wchar_t* name, HMODULE module) {
  auto* record = static_cast<MemberRecord*>(HeapAlloc(g_module.processHeap, HEAP_ZERO_MEMORY, MemberRecordSize(0)));
  record->name = SysAllocString(name);
  record->module = module;
  return record;
}

TEST(BridgeObject, RegisteredRecordsNumberFrom256PerObject) {
  BridgeObject* first = CreateOn(COINIT_MULTITHREADED);
  ASSERT_NE(first, nullptr);
  MemberRecord* a = NewRecord(L"A", nullptr);
  MemberRecord* b = NewRecord(L"B", nullptr);
  first->LinkMember(a);
  first->LinkMember(b);
  EXPECT_EQ(a->dispId, 256u);
  EXPECT_EQ(b->dispId, 257u);
  EXPECT_EQ(first->Members(), b);
  EXPECT_EQ(b->next, a);
  // New records go in front, giving B, A, then the built-in chain. That chain is the common tail
  // of every object's list.
  EXPECT_EQ(a->next, BuiltinMembersHead());
  BridgeObject* second = CreateOn(COINIT_MULTITHREADED);
  ASSERT_NE(second, nullptr);
  MemberRecord* c = NewRecord(L"C", nullptr);
  second->LinkMember(c);
  // Numbering starts again for the second object, although the first has already reached 257.
  EXPECT_EQ(c->dispId, 256u);
  first->Release();
  second->Release();
}

TEST(BridgeObject, DestructionGivesBackEveryLoadReference) {
  // A private copy of a DLL, so that no other test holds references on it.
  wchar_t source[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, source, MAX_PATH);
  std::wstring directory(source, length);
  // Cuts off the file name but keeps the backslash, so the DLL name can be appended directly.
  directory.resize(directory.find_last_of(L'\\') + 1);
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring copy = std::wstring(temp) + L"halbgate-unit-" + std::to_wstring(GetCurrentProcessId()) + L".dll";
  ASSERT_TRUE(CopyFileW((directory + L"halbgate_fixture.dll").c_str(), copy.c_str(), FALSE));
  BridgeObject* object = CreateOn(COINIT_MULTITHREADED);
  ASSERT_NE(object, nullptr);
  for (int i = 0; i < 3; ++i) {
    // Each pass adds one load reference to the same module, and each record carries one of them.
    HMODULE module = LoadLibraryW(copy.c_str());
    ASSERT_NE(module, nullptr);
    object->LinkMember(NewRecord(L"Fixture", module));
  }
  HMODULE loaded = GetModuleHandleW(copy.c_str());
  EXPECT_NE(loaded, nullptr);
  object->Release();
  // The handle lookup takes no reference of its own, so null means that all three were given back;
  // a single one left would keep the module loaded.
  EXPECT_EQ(GetModuleHandleW(copy.c_str()), nullptr) << "a load reference was kept";
  // Comes after the release because Windows does not delete a DLL file that is still loaded.
  DeleteFileW(copy.c_str());
}

TEST(OleValues, LayoutsThatScriptsSeeByAddress) {
  VARIANT v;
  VariantInit(&v);
  // The value follows the 2-byte vt and three reserved 2-byte words: 2 + 6 = 8.
  EXPECT_EQ(VariantValueField(&v), reinterpret_cast<char*>(&v) + 8);
  // A DECIMAL overlays the whole VARIANT instead of sitting in the value field, so it starts at
  // offset 0, where vt is too.
  EXPECT_EQ(reinterpret_cast<char*>(&v.decVal), reinterpret_cast<char*>(&v));
  EXPECT_EQ(reinterpret_cast<char*>(&v.vt), reinterpret_cast<char*>(&v));
  BSTR text = SysAllocString(L"abc");
  ASSERT_NE(text, nullptr);
  // The 4 bytes before a BSTR's text hold its length in bytes without the terminator: three
  // characters of 2 bytes make 6.
  EXPECT_EQ(reinterpret_cast<const UINT*>(text)[-1], 6u);
  EXPECT_EQ(text[3], L'\0');
  SysFreeString(text);
}

}  // namespace
