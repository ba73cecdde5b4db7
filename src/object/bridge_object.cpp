#include "object/bridge_object.h"
#include "module/module_state.h"
#include "object/builtin_members.h"
#include "register/callbacks.h"
#include "register/code_store.h"

BridgeObject::BridgeObject()
    : refCount(1),
      members(BuiltinMembersHead()),
      callbacks(nullptr),
      codeStore(nullptr),
      apartmentType(APTTYPE_MTA),
      lastError(0),
      tlsIndex(0),
      useLastError(0),
      turn(nullptr) {}

HRESULT STDMETHODCALLTYPE BridgeObject::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualGUID(riid, IID_IDispatch) || IsEqualGUID(riid, IID_IUnknown)) {
    AddRef();
    *ppv = static_cast<IDispatch*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE BridgeObject::AddRef() { return InterlockedIncrement(reinterpret_cast<volatile LONG*>(&refCount)); }

ULONG STDMETHODCALLTYPE BridgeObject::Release() {
  ULONG count = InterlockedDecrement(reinterpret_cast<volatile LONG*>(&refCount));
  if (count == 0) Destroy();
  return count;
}

HRESULT STDMETHODCALLTYPE BridgeObject::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE BridgeObject::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }

void BridgeObject::LinkMember(MemberRecord* record) {
  ModuleLockGuard lock;
  const MemberRecord* head = members;
  record->next = head;
  record->dispId = head->dispId + 1;
  __atomic_store_n(&members, record, __ATOMIC_RELEASE);
  // After the head: a dispId found in the index is then always reached through the chain.
  nameIndex.Insert(record);
  memberIds.Insert(record);
}

void BridgeObject::LinkCallback(CallbackRecord* record) {
  ModuleLockGuard lock;
  record->next = callbacks;
  __atomic_store_n(&callbacks, record, __ATOMIC_RELEASE);
}

DWORD BridgeObject::SavedLastError() const {
  if (tlsIndex != 0) return static_cast<DWORD>(reinterpret_cast<uintptr_t>(TlsGetValue(tlsIndex)));
  return __atomic_load_n(&lastError, __ATOMIC_RELAXED);
}

void BridgeObject::SaveLastError(DWORD value) {
  if (tlsIndex != 0) {
    TlsSetValue(tlsIndex, reinterpret_cast<void*>(static_cast<uintptr_t>(value)));
  } else {
    __atomic_store_n(&lastError, value, __ATOMIC_RELAXED);
  }
}

void FreeMemberRecord(const MemberRecord* record) {
  SysFreeString(const_cast<BSTR>(record->name));
  if (record->module != nullptr) FreeLibrary(record->module);
  HeapFree(g_module.processHeap, 0, const_cast<MemberRecord*>(record));
}

void FreeRegisteredMembers(const MemberRecord* head) {
  while (head->dispId > kLastBuiltinDispId) {
    const MemberRecord* next = head->next;
    FreeMemberRecord(head);
    head = next;
  }
}

void BridgeObject::Destroy() {
  // Everything the object owns, taken by owners at once, then given back in this order:
  TurnReference turnReference(turn);
  UniqueCodeStore store(codeStore);
  UniqueTlsSlot slot(tlsIndex);
  RegisteredMembers registered(members);
  CallbackRecords records(callbacks);
  // 0. callbacks still waiting for the turn leave without running: nothing of this object is theirs
  //    to use any more;
  CancelTurnWaiters(turn, this);
  // 1. the callback records: each thunk retired (a late native call returns at once), its script
  //    function released, the record freed; before the libraries of the registered records, since
  //    a script can register an object that lives in one of them, and its last Release runs that
  //    library's code. No dispatch of a callback of this object is running on this thread: each
  //    holds a reference, so the last Release comes after it.
  records.reset();
  // 2. the registered member records and their libraries;
  registered.reset();
  // 3. the last-error slot;
  slot.reset();
  // 4. the code store (RegisterCode's blocks), which nothing else refers to.
  store.reset();
  // 5. the object's reference on its thread's turn, last: the waiters let go in step 0 hold their own.
  turnReference.reset();
  // The index and the table own none of the records; their tables go once nothing can look a
  // name or an identifier up.
  nameIndex.Release();
  memberIds.Release();
  this->~BridgeObject();
  HeapFree(g_module.processHeap, 0, this);
  InterlockedDecrement(&g_module.liveObjectCount);
}
