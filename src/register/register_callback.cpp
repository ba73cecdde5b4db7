// RegisterCallback: a script function becomes a native function pointer (its thunk).
#include "module/module_state.h"
#include "object/builtin_members.h"
#include "register/callbacks.h"
#include "register/code_store.h"
#include "register/signature.h"
#include "resources/message_ids.h"

namespace {

// The thunk: the four integer parameter registers into their home slots, then
// CallbackEntry(record, entry stack pointer) with a fresh home area.
constexpr uint8_t kThunkTemplate[kCallbackThunkSize] = {
    0x48, 0x89, 0x4C, 0x24, 0x08,  // mov [rsp+8], rcx
    0x48, 0x89, 0x54, 0x24, 0x10,  // mov [rsp+0x10], rdx
    0x4C, 0x89, 0x44, 0x24, 0x18,  // mov [rsp+0x18], r8
    0x4C, 0x89, 0x4C, 0x24, 0x20,  // mov [rsp+0x20], r9
    0x48, 0xB9, 0, 0, 0, 0, 0, 0, 0, 0,  // mov rcx, record (patched at 0x16)
    0x48, 0x89, 0xE2,                    // mov rdx, rsp
    0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0,  // mov rax, CallbackEntry (patched at 0x23)
    0x48, 0x83, 0xEC, 0x28,              // sub rsp, 0x28
    0xFF, 0xD0,                          // call rax
    0x48, 0x83, 0xC4, 0x28,              // add rsp, 0x28
    0xC3,                                // ret
};

void WriteRecord(CallbackRecord* record, const Signature& signature) {
  record->scriptFunction = nullptr;
  record->next = nullptr;
  record->returnLetter = static_cast<char>(signature.returnLetter);
  record->paramCount = static_cast<uint8_t>(signature.paramCount);
  for (uint32_t i = 0; i < signature.paramCount; ++i) {
    record->paramLetters[i] = static_cast<char>(signature.paramLetters[i]);
  }
  memcpy(record->thunk, kThunkTemplate, kCallbackThunkSize);
  const uint64_t recordAddress = reinterpret_cast<uint64_t>(record);
  const uint64_t entryAddress = reinterpret_cast<uint64_t>(&CallbackEntry);
  memcpy(record->thunk + kThunkRecordImmediate, &recordAddress, 8);
  memcpy(record->thunk + kThunkEntryImmediate, &entryAddress, 8);
  FlushInstructionCache(GetCurrentProcess(), record->thunk, kCallbackThunkSize);
}

}  // namespace

// area: the script function (an interface pointer), then the two signature strings or null.
Result<NativeResult> RegisterCallbackMember(BridgeObject* object, CallScratch*, VARIANT*, const Slot* area) {
  IUnknown* function = reinterpret_cast<IUnknown*>(area[0]);
  if (function == nullptr) return Fail(MSG_INVALID_ARGUMENT, E_INVALIDARG);
  Result<Signature> parsed = ParseSignature(InputClass, reinterpret_cast<const wchar_t*>(area[1]),
                                            reinterpret_cast<const wchar_t*>(area[2]), nullptr);
  if (!parsed.ok()) return parsed.failure();
  const Signature& signature = parsed.value();
  // The record's count field is 8 bits wide.
  if (signature.paramCount > kMaxSignatureParameters) return Fail(MSG_INVALID_ARGUMENT, E_INVALIDARG);

  Result<uint8_t*> block = CodeStoreAlloc(object, CallbackBlockSize(signature.paramCount));
  if (!block.ok()) return Fail(0, E_OUTOFMEMORY);
  CallbackRecord* record = reinterpret_cast<CallbackRecord*>(block.value());
  WriteRecord(record, signature);

  IDispatch* dispatch = nullptr;
  HRESULT queried = function->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  if (queried != S_OK) {
    // A success code other than S_OK is still no usable answer; its pointer is given back.
    if (SUCCEEDED(queried) && dispatch != nullptr) dispatch->Release();
    return Fail(0, FAILED(queried) ? queried : E_NOINTERFACE);
  }
  record->scriptFunction = dispatch;
  AddCallbackUnwind(record);
  object->LinkCallback(record);
  return NativeValue(reinterpret_cast<uint64_t>(record->thunk));
}
