// RegisterCallback: a script function becomes a native function pointer (its thunk).
#include "convert/argument_conversion.h"
#include "module/module_state.h"
#include "object/builtin_members.h"
#include "register/callbacks.h"
#include "register/signature.h"
#include "register/thunk_pool.h"
#include "resources/message_ids.h"

namespace {

void WriteRecord(CallbackRecord* record, BridgeObject* object, ThunkSlot slot, const Signature& signature) {
  record->scriptFunction = nullptr;
  record->next = nullptr;
  record->owner = object;
  record->thunk = slot.exec;
  record->thunkWrite = slot.write;
  record->callerPops = (signature.flags & kCallerPopsParameters) != 0 ? 1 : 0;
  record->returnLetter = static_cast<char>(signature.returnLetter);
  record->paramCount = static_cast<uint8_t>(signature.paramCount);
  for (uint32_t i = 0; i < signature.paramCount; ++i) {
    record->paramLetters[i] = static_cast<char>(signature.paramLetters[i]);
  }
}

struct HeapBlockTraits {
  static void* Empty() { return nullptr; }
  static void Close(void* block) { HeapFree(g_module.processHeap, 0, block); }
};
// A process-heap block not yet handed on.
using UniqueHeapBlock = UniqueAny<void*, HeapBlockTraits>;

struct DispatchReferenceTraits {
  static IDispatch* Empty() { return nullptr; }
  static void Close(IDispatch* dispatch) { dispatch->Release(); }
};
// A reference on the script function not yet handed to its record.
using DispatchReference = UniqueAny<IDispatch*, DispatchReferenceTraits>;

// The script function: an object, or a number that is an object's address (from ObjPtr, say).
// Any other value has no interface to ask, and its bits must not be taken for one.
Result<IUnknown*> ScriptFunctionOf(const VARIANT* given) {
  VARIANT value;
  VariantInit(&value);
  if ((given->vt & VT_BYREF) != 0) {
    HALB_TRY(DerefVariant(given, &value));
  } else {
    value = *given;  // a shallow copy, released by nobody
  }
  switch (value.vt) {
    case VT_DISPATCH:
    case VT_UNKNOWN:
      return value.punkVal;
    case VT_NULL: case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_I8:
    case VT_UI8: case VT_INT: case VT_UINT: case VT_R4: case VT_R8: {
      Result<uint64_t> address = ConvertArgument(&value, 'p', nullptr, nullptr);
      if (!address.ok()) return address.failure();
      return reinterpret_cast<IUnknown*>(static_cast<uintptr_t>(address.value()));
    }
    default:
      return Fail(MSG_TYPE_MISMATCH, DISP_E_TYPEMISMATCH);
  }
}

}  // namespace

// area: the script's VARIANT of the function, then up to three signature strings or null. The
// handler runs guarded: an address that is no object faults in QueryInterface, and the call fails.
Result<NativeResult> RegisterCallbackMember(BridgeObject* object, CallScratch* scratch, VARIANT*, const Slot* area) {
  Result<IUnknown*> given = ScriptFunctionOf(reinterpret_cast<const VARIANT*>(area[0]));
  if (!given.ok()) return ArgumentFailure(&scratch->detail, 1, given.failure());
  IUnknown* function = given.value();
  if (function == nullptr) return ArgumentFailure(&scratch->detail, 1, Fail(MSG_INVALID_ARGUMENT, E_INVALIDARG));
  Result<Signature> parsed = ParseSignature(InputClass, reinterpret_cast<const wchar_t*>(area[1]),
                                            reinterpret_cast<const wchar_t*>(area[2]),
                                            reinterpret_cast<const wchar_t*>(area[3]), &scratch->detail, 2);
  if (!parsed.ok()) return parsed.failure();
  const Signature& signature = parsed.value();
  // The record's count field is 8 bits wide.
  if (signature.paramCount > kMaxSignatureParameters) {
    return ArgumentFailure(&scratch->detail, 2, Fail(MSG_INVALID_ARGUMENT, E_INVALIDARG));
  }

  IDispatch* dispatch = nullptr;
  HRESULT queried = function->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  if (queried != S_OK) {
    // A success code other than S_OK is still no usable answer; its pointer is given back.
    if (SUCCEEDED(queried) && dispatch != nullptr) dispatch->Release();
    return Fail(0, FAILED(queried) ? queried : E_NOINTERFACE);
  }
  DispatchReference held(dispatch);
  UniqueHeapBlock block(HeapAlloc(g_module.processHeap, 0, CallbackRecordSize(signature.paramCount)));
  if (!block) return Fail(0, E_OUTOFMEMORY);
  // A slot taken is never given back: a refusal after this point would leave it unused, so the
  // slot is the last thing that can fail.
  Result<ThunkSlot> slot = TakeThunkSlot();
  if (!slot.ok()) return Fail(0, E_OUTOFMEMORY);
  CallbackRecord* record = static_cast<CallbackRecord*>(block.release());
  WriteRecord(record, object, slot.value(), signature);
  record->scriptFunction = held.release();
  WriteCallbackThunk(record);
  object->LinkCallback(record);
  return NativeValue(reinterpret_cast<uint64_t>(record->thunk));
}
