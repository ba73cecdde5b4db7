#include "register/register_addr.h"
#include "module/module_state.h"
#include "object/builtin_members.h"
#include "register/signature.h"
#include "resources/message_ids.h"

namespace {

// A zero-filled record carrying the signature's letters; the caller fills name and entry.
MemberRecord* AllocateRecord(const Signature& signature) {
  void* block = HeapAlloc(g_module.processHeap, HEAP_ZERO_MEMORY, MemberRecordSize(signature.paramCount));
  if (block == nullptr) return nullptr;
  MemberRecord* record = static_cast<MemberRecord*>(block);
  record->flags = signature.flags;
  record->returnLetter = signature.returnLetter;
  record->minArgs = static_cast<uint8_t>(signature.paramCount);
  record->maxArgs = static_cast<uint8_t>(signature.paramCount);
  // Letters that passed validation are ASCII, one byte each. They run past the declared array
  // into the bytes MemberRecordSize added, so they are written through the block itself.
  char* letters = static_cast<char*>(block) + offsetof(MemberRecord, argLetters);
  for (uint32_t i = 0; i < signature.paramCount; ++i) letters[i] = static_cast<char>(signature.paramLetters[i]);
  return record;
}

}  // namespace

Result<MemberRecord*> RegisterAddr(BridgeObject* object, const void* address, const wchar_t* name,
                                   const wchar_t* s1, const wchar_t* s2, const wchar_t* s3, FailureDetail* detail,
                                   HMODULE module) {
  if (name == nullptr) return ArgumentFailure(detail, kNameArgument, Fail(MSG_INVALID_ARGUMENT, E_INVALIDARG));
  Result<Signature> signature = ParseSignature(ParameterClass, s1, s2, s3, detail, kNameArgument + 1);
  if (!signature.ok()) return signature.failure();

  MemberRecord* record = AllocateRecord(signature.value());
  if (record == nullptr) return Fail(0, E_OUTOFMEMORY);
  UniqueMemberRecord owner(record);
  record->name = SysAllocString(name);
  if (record->name == nullptr) return Fail(0, E_OUTOFMEMORY);
  record->entry = address;
  // The load reference stays the caller's until nothing can fail any more.
  record->module = module;
  object->LinkMember(record);
  owner.release();
  return record;
}

Result<NativeResult> RegisterAddrMember(BridgeObject* object, CallScratch* scratch, VARIANT*, const Slot* area) {
  const void* address = reinterpret_cast<const void*>(area[0]);
  const wchar_t* name = reinterpret_cast<const wchar_t*>(area[1]);
  const wchar_t* s1 = reinterpret_cast<const wchar_t*>(area[2]);
  const wchar_t* s2 = reinterpret_cast<const wchar_t*>(area[3]);
  const wchar_t* s3 = reinterpret_cast<const wchar_t*>(area[4]);
  Result<MemberRecord*> record = RegisterAddr(object, address, name, s1, s2, s3, &scratch->detail);
  if (!record.ok()) return record.failure();
  return NativeValue(reinterpret_cast<uint64_t>(record.value()));
}
