// The automation object and its member records.
#pragma once
#include <windows.h>
#include <oaidl.h>
#include <stdint.h>
#include "convert/call_native.h"
#include "module/handles.h"
#include "object/call_scratch.h"
#include "object/failure.h"
#include "object/member_table.h"
#include "object/name_index.h"
#include "object/turn.h"

constexpr uint8_t kCapturesLastError = 0x20;
// A built-in whose handler reads or writes memory at addresses the script gave, or calls an object
// whose address the script gave: Invoke runs it under the guard of native calls.
constexpr uint8_t kGuardedHandler = 0x01;
constexpr uint32_t kLastBuiltinDispId = 255;

// One callable member. Registered records are allocated with room for maxArgs letters; the
// array below is only the built-ins' share of it.
struct MemberRecord {
  const wchar_t* name;
  const void* entry;
  HMODULE module;
  const MemberRecord* next;
  uint32_t dispId;
  uint8_t flags;
  char returnLetter;
  uint8_t minArgs;
  uint8_t maxArgs;
  char argLetters[8];
};

// Bytes a registered record needs for count parameter letters.
inline size_t MemberRecordSize(uint32_t count) {
  size_t fixed = offsetof(MemberRecord, argLetters);
  size_t size = fixed + count;
  return size < sizeof(MemberRecord) ? sizeof(MemberRecord) : size;
}

// Gives back one registered record: its name, its load reference on its library, its block.
void FreeMemberRecord(const MemberRecord* record);
// Gives back the registered records of a chain, newest first, down to the first built-in one.
void FreeRegisteredMembers(const MemberRecord* head);

struct MemberRecordTraits {
  static const MemberRecord* Empty() { return nullptr; }
  static void Close(const MemberRecord* record) { FreeMemberRecord(record); }
};
struct RegisteredMembersTraits {
  static const MemberRecord* Empty() { return nullptr; }
  static void Close(const MemberRecord* head) { FreeRegisteredMembers(head); }
};
// One registered record not yet linked; the registered part of an object's chain.
using UniqueMemberRecord = UniqueAny<const MemberRecord*, MemberRecordTraits>;
using RegisteredMembers = UniqueAny<const MemberRecord*, RegisteredMembersTraits>;

struct TlsSlotTraits {
  static DWORD Empty() { return 0; }
  static void Close(DWORD index) { TlsFree(index); }
};
using UniqueTlsSlot = UniqueAny<DWORD, TlsSlotTraits>;

struct CallbackRecord;
struct CodeChunk;
class BridgeObject;

// A built-in member's handler: converted parameters in area, plus the object, the call's scratch
// and the caller's result variant (null when no result is wanted).
using BuiltinHandler = Result<NativeResult> (*)(BridgeObject* object, CallScratch* scratch, VARIANT* result,
                                                const Slot* area);

class BridgeObject final : public IDispatch {
 public:
  BridgeObject();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                          DISPID* rgDispId) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  // Head of the member chain; published with release order, read with acquire order.
  const MemberRecord* Members() const { return __atomic_load_n(&members, __ATOMIC_ACQUIRE); }
  CallbackRecord* Callbacks() const { return __atomic_load_n(&callbacks, __ATOMIC_ACQUIRE); }

  // The index through which names are found (GetIDsOfNames), and the table through which Invoke
  // finds a registered member by its dispId; they own none of the records.
  const NameIndex& Names() const { return nameIndex; }
  const MemberTable& MemberIds() const { return memberIds; }

  // Links a complete record at the head of the member chain under moduleLock; gives it its dispId.
  void LinkMember(MemberRecord* record);
  // Links a complete callback record at the head of the callbacks list under moduleLock.
  void LinkCallback(CallbackRecord* record);

  // The saved last-error value: per thread when the object has a slot, else shared.
  DWORD SavedLastError() const;
  void SaveLastError(DWORD value);

  volatile ULONG refCount;
  const MemberRecord* members;
  CallbackRecord* callbacks;
  CodeChunk* codeStore;
  LONG apartmentType;
  DWORD lastError;
  DWORD tlsIndex;
  LONG useLastError;
  Turn* turn;  // of the creating thread: given up around registered calls, taken by callbacks

 private:
  NameIndex nameIndex;
  MemberTable memberIds;

  ~BridgeObject() = default;
  void Destroy();
};

// Makes a new object for the creating thread (refCount 1, counted in liveObjectCount), sharing
// that thread's turn; null when memory cannot be had.
BridgeObject* CreateBridgeObject();
