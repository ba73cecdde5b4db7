// RegisterCallback: a script function becomes a native function pointer (its thunk).
#include "module/module_state.h"
#include "object/builtin_members.h"
#include "register/callbacks.h"
#include "register/code_store.h"
#include "register/signature.h"
#include "resources/message_ids.h"

namespace {

void WriteRecord(CallbackRecord* record, const Signature& signature) {
  record->scriptFunction = nullptr;
  record->next = nullptr;
  record->returnLetter = static_cast<char>(signature.returnLetter);
  record->paramCount = static_cast<uint8_t>(signature.paramCount);
  for (uint32_t i = 0; i < signature.paramCount; ++i) {
    record->paramLetters[i] = static_cast<char>(signature.paramLetters[i]);
  }
  WriteCallbackThunk(record, (signature.flags & kCallerPopsParameters) != 0);
}

}  // namespace

// area: the script function (an interface pointer), then up to three signature strings or null.
Result<NativeResult> RegisterCallbackMember(BridgeObject* object, CallScratch*, VARIANT*, const Slot* area) {
  IUnknown* function = reinterpret_cast<IUnknown*>(area[0]);
  if (function == nullptr) return Fail(MSG_INVALID_ARGUMENT, E_INVALIDARG);
  Result<Signature> parsed = ParseSignature(InputClass, reinterpret_cast<const wchar_t*>(area[1]),
                                            reinterpret_cast<const wchar_t*>(area[2]),
                                            reinterpret_cast<const wchar_t*>(area[3]));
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
