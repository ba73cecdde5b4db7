// DispatchCallback: a native call of a thunk becomes a call of the script function.
#include "register/callbacks.h"
#include "convert/argument_conversion.h"
#include "convert/result_conversion.h"
#include "module/module_state.h"
#include "object/bridge_object.h"
#include "object/error_reporting.h"
#include "object/stack_room.h"
#include "resources/message_ids.h"

namespace {

constexpr uint32_t kFixedCallbackArguments = 8;

// A conversion failure of the script's return value, as the message box names it. A text that
// is no number (1037) cannot be coerced into the letter either; a failure without a text (memory)
// is shown as a failed call with its status.
struct ResultMessage {
  uint16_t conversionId;
  uint16_t shownId;
};
constexpr ResultMessage kResultMessages[] = {
    {MSG_TYPE_MISMATCH, MSG_CALLBACK_TYPE_MISMATCH},
    {MSG_OUT_OF_RANGE, MSG_CALLBACK_OUT_OF_RANGE},
    {MSG_INVALID_ARGUMENT, MSG_CALLBACK_TYPE_MISMATCH},
    {0, MSG_ERROR_IN_FUNCTION},
};

uint16_t ResultMessageFor(uint16_t conversionId) {
  for (const ResultMessage& entry : kResultMessages) {
    if (entry.conversionId == conversionId) return entry.shownId;
  }
  return MSG_CALLBACK_TYPE_MISMATCH;
}

// No caller can take an exception here: the user sees the failure, with what the script function
// said of it and which callback it was, and the native caller gets 0.
uint64_t FailCallback(const CallbackRecord* record, Failure failure, const wchar_t* scriptDescription) {
  uint16_t id = failure.messageId != 0 ? failure.messageId : MSG_ERROR_IN_FUNCTION;
  ReportCallbackFailure(id, failure.hresult, scriptDescription, record->thunk, record->paramLetters,
                        record->paramCount);
  return 0;
}

// A callback belongs to no call whose code page a script could set, so 'y' uses the code page
// every call starts with, the system ANSI one: it converts exactly like 's'.
inline char CallbackLetter(char letter) { return letter == 'y' ? 's' : letter; }

inline bool IsStringLetter(char letter) { return letter == 'w' || letter == 's' || letter == 'z' || letter == 'y'; }

// The strings made for the native arguments belong to this dispatcher: nobody else frees them.
// The 'v' copies carry the native caller's own contents and are left alone.
void ReleaseParameterStrings(const CallbackRecord* record, VARIANT* arguments, uint32_t converted) {
  const uint32_t count = record->paramCount;
  for (uint32_t i = 0; i < converted; ++i) {
    VARIANT* argument = &arguments[count - 1 - i];
    if (IsStringLetter(record->paramLetters[i]) && V_VT(argument) == VT_BSTR) SysFreeString(V_BSTR(argument));
  }
}

// Native parameter i into element count-1-i: DISPPARAMS lists the last argument first.
Status ConvertParameters(const CallbackRecord* record, const uint64_t* slots, VARIANT* arguments,
                         uint32_t* converted) {
  const uint32_t count = record->paramCount;
  for (uint32_t i = 0; i < count; ++i) {
    char letter = CallbackLetter(record->paramLetters[i]);
    VARIANT* argument = &arguments[count - 1 - i];
    V_VT(argument) = VT_EMPTY;
    HALB_TRY(ConvertResult(LoadNativeResult(&slots[i], letter), letter, argument, nullptr));
    *converted = i + 1;
  }
  return Ok();
}

// A script function object answers "call" (its first argument is the object it runs on: the
// function itself). Objects that know no such name are called by their default member; some
// engines' class instances answer E_NOTIMPL to every name, which means the same.
Status InvokeScriptFunction(IDispatch* function, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception) {
  wchar_t callName[] = L"call";
  LPOLESTR names[] = {callName};
  DISPID dispId = DISPID_VALUE;
  HRESULT looked = function->GetIDsOfNames(IID_NULL, names, 1, 0, &dispId);
  if (looked == S_OK) {
    parameters->cArgs += 1;
  } else if (looked == DISP_E_UNKNOWNNAME || looked == E_NOTIMPL) {
    dispId = DISPID_VALUE;
  } else {
    return Fail(MSG_ERROR_IN_FUNCTION, looked);
  }
  HRESULT invoked = function->Invoke(dispId, IID_NULL, 0, DISPATCH_METHOD, parameters, result, exception, nullptr);
  if (invoked != S_OK) return Fail(MSG_ERROR_IN_FUNCTION, invoked);
  return Ok();
}

// Most results hold nothing to free; VariantClear is a call into the system for every one of them.
inline bool HoldsResources(VARTYPE type) {
  switch (type) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE:
    case VT_ERROR: case VT_BOOL: case VT_DECIMAL: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4:
    case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
      return false;
    default:
      return true;
  }
}

inline void ClearResult(VARIANT* result) {
  if (HoldsResources(V_VT(result))) {
    VariantClear(result);
  } else {
    V_VT(result) = VT_EMPTY;
  }
}

// 'v': the result variant lives in this frame, gone when the native caller looks. The caller
// gets a process-heap VARIANT holding the result instead (moved bitwise, like every 'v' value);
// the block and its contents are the native side's (HeapFree on the process heap, VariantClear).
Result<uint64_t> KeepResultVariant(VARIANT* result) {
  void* kept = HeapAlloc(g_module.processHeap, 0, sizeof(VARIANT));
  if (kept == nullptr) return Fail(MSG_ERROR_IN_FUNCTION, E_OUTOFMEMORY);
  memcpy(kept, result, sizeof(VARIANT));
  V_VT(result) = VT_EMPTY;
  return reinterpret_cast<uint64_t>(kept);
}

// The native value may point into the result for 'w' (its string) and 'p' (a string's characters,
// an object); for every other letter it is a copy, and the result is cleared.
inline bool ResultStaysWith(char letter) { return letter == 'w' || letter == 'p'; }

Result<uint64_t> ConvertCallbackResult(char returnLetter, VARIANT* result) {
  if (returnLetter == 'v') return KeepResultVariant(result);
  char letter = CallbackLetter(returnLetter);
  Result<uint64_t> converted = ConvertArgument(result, letter, nullptr, nullptr);
  if (!converted.ok()) {
    Failure failure = converted.failure();
    ClearResult(result);
    return Fail(ResultMessageFor(failure.messageId), failure.hresult);
  }
  if (!ResultStaysWith(letter)) ClearResult(result);
  return converted.value();
}

struct ObjectReferenceTraits {
  static BridgeObject* Empty() { return nullptr; }
  static void Close(BridgeObject* object) { object->Release(); }
};
// A reference on an object, given back when the owner goes.
using ObjectReference = UniqueAny<BridgeObject*, ObjectReferenceTraits>;

// The strings of the EXCEPINFO that a failed script function filled, freed when it goes.
class ScriptExceptionStrings {
 public:
  ScriptExceptionStrings() = default;
  ScriptExceptionStrings(const ScriptExceptionStrings&) = delete;
  ScriptExceptionStrings& operator=(const ScriptExceptionStrings&) = delete;
  // Most callbacks succeed: nothing to free, and no call into the system to find that out.
  ~ScriptExceptionStrings() {
    if (info_.bstrSource != nullptr) SysFreeString(info_.bstrSource);
    if (info_.bstrDescription != nullptr) SysFreeString(info_.bstrDescription);
    if (info_.bstrHelpFile != nullptr) SysFreeString(info_.bstrHelpFile);
  }
  EXCEPINFO* info() { return &info_; }
  // The script's own text of its failure, or null. A host may fill the record only when asked.
  const wchar_t* Description() {
    if (info_.pfnDeferredFillIn != nullptr) {
      HRESULT (STDAPICALLTYPE* fill)(EXCEPINFO*) = info_.pfnDeferredFillIn;
      info_.pfnDeferredFillIn = nullptr;
      fill(&info_);
    }
    return info_.bstrDescription;
  }

 private:
  EXCEPINFO info_ = {};
};

}  // namespace

namespace {
uint64_t RunCallback(CallbackRecord* record, void* entryStack, const uint64_t* savedXmm);
}  // namespace

// The turn around the whole dispatch: script runs only in the turn of the thread that made the
// object. A callback refused its turn (its object destroyed or its thread ended while it waited)
// gives the native caller 0 without touching the record again.
extern "C" uint64_t DispatchCallback(CallbackRecord* record, void* entryStack, const uint64_t* savedXmm) {
  BridgeObject* object = record->owner;
  Turn* turn = object->turn;
  const TurnEntry entry = EnterTurn(turn, object);
  if (entry == TurnEntry::Refused) return 0;
  const uint64_t value = RunCallback(record, entryStack, savedXmm);
  LeaveTurn(turn, entry);
  return value;
}

namespace {

uint64_t RunCallback(CallbackRecord* record, void* entryStack, const uint64_t* savedXmm) {
  // Native code recursing into a callback is stopped here; the reserve is smaller than Invoke's, so
  // a recursion that passes through Invoke too ends there first, where the script can catch it.
  if (!StackRoomLeft(kCallbackStackReserve)) return FailCallback(record, kStackExhausted, nullptr);
  // The owner lives until this dispatch returns: a script that drops its last reference inside
  // the callback destroys the object, and frees this record, only when the reference below goes,
  // after the result is taken. Declared first, so it goes last; nothing touches the record then.
  record->owner->AddRef();
  ObjectReference owner(record->owner);
  const uint32_t count = record->paramCount;
  // Few parameters fit a fixed array, which needs no stack probe; up to 255 come from alloca.
  VARIANT fixedArguments[kFixedCallbackArguments];
  VARIANT* arguments = count < kFixedCallbackArguments
                           ? fixedArguments
                           : static_cast<VARIANT*>(__builtin_alloca((count + 1) * sizeof(VARIANT)));
  V_VT(&arguments[count]) = VT_DISPATCH;
  V_DISPATCH(&arguments[count]) = record->scriptFunction;  // borrowed: no reference added

  // One 8-byte cell per parameter: read in place on x64, gathered from 4-byte stack words on x86.
  uint64_t fixedCells[kCallbackParametersCopied ? kFixedCallbackArguments : 1];
  uint64_t* cells = !kCallbackParametersCopied || count < kFixedCallbackArguments
                        ? fixedCells
                        : static_cast<uint64_t*>(__builtin_alloca(count * sizeof(uint64_t)));
  const uint64_t* slots = CallbackParameterCells(record, entryStack, savedXmm, cells);
  uint32_t converted = 0;
  Status parameters = ConvertParameters(record, slots, arguments, &converted);
  if (!parameters.ok()) {
    ReleaseParameterStrings(record, arguments, converted);
    return FailCallback(record, parameters.failure(), nullptr);
  }

  DISPPARAMS dispParams = {arguments, nullptr, count, 0};
  VARIANT result;
  V_VT(&result) = VT_EMPTY;
  ScriptExceptionStrings exception;
  Status called = InvokeScriptFunction(record->scriptFunction, &dispParams, &result, exception.info());
  ReleaseParameterStrings(record, arguments, converted);
  if (!called.ok()) {
    ClearResult(&result);
    return FailCallback(record, called.failure(), exception.Description());
  }
  if (record->returnLetter == 0) {
    ClearResult(&result);
    return 0;
  }
  Result<uint64_t> value = ConvertCallbackResult(record->returnLetter, &result);
  if (!value.ok()) return FailCallback(record, value.failure(), nullptr);
  return value.value();
}

}  // namespace

void ReleaseCallbacks(CallbackRecord* newest) {
  CallbackRecord* record = newest;
  while (record != nullptr) {
    CallbackRecord* next = record->next;
    // Retired first: a call arriving from now on, even from the function's own Release, returns
    // at once without reaching the record.
    RetireCallbackThunk(record);
    record->scriptFunction->Release();
    HeapFree(g_module.processHeap, 0, record);
    record = next;
  }
}
