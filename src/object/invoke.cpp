// Invoke: one path for built-in and registered members.
#include "convert/argument_conversion.h"
#include "convert/result_conversion.h"
#include "object/bridge_object.h"
#include "object/builtin_members.h"
#include "object/error_reporting.h"
#include "object/stack_room.h"
#include "resources/message_ids.h"

namespace {

// Empties the legacy floating-point register stack that native code may leave behind.
inline void EmptyFloatingPointStack() { __asm__ volatile("emms" ::: "memory"); }

inline HRESULT Leave(HRESULT hresult) {
  EmptyFloatingPointStack();
  return hresult;
}

const MemberRecord* FindRecord(const BridgeObject* object, DISPID dispId) {
  // A built-in identifier always reaches the built-in, whatever the script registered.
  if (static_cast<uint32_t>(dispId) <= kLastBuiltinDispId) return BuiltinMemberById(static_cast<uint32_t>(dispId));
  const MemberRecord* found = nullptr;
  switch (object->MemberIds().Find(static_cast<uint32_t>(dispId), &found)) {
    case MemberTable::Answer::kFound:
      return found;
    case MemberTable::Answer::kUnknown:
      return nullptr;
    case MemberTable::Answer::kAskTheWalk:
      break;
  }
  for (const MemberRecord* record = object->Members(); record != nullptr; record = record->next) {
    if (record->dispId == static_cast<uint32_t>(dispId)) return record;
  }
  return nullptr;
}

// A member called with too little stack left: reported as every failure with a message is.
HRESULT LeaveWithoutRoom(EXCEPINFO* excepInfo) {
  if (excepInfo == nullptr) return Leave(kStackExhausted.hresult);
  ReportError(kStackExhausted.messageId, kStackExhausted.hresult, excepInfo, nullptr);
  return Leave(DISP_E_EXCEPTION);
}

constexpr uint32_t kSmallFrameSlots = 16;
constexpr uint32_t kLargeFrameSlots = 256;

struct CallRequest {
  BridgeObject* object;
  const MemberRecord* record;
  uint32_t count;
  VARIANT* arguments;
  VARIANT* result;
  EXCEPINFO* excepInfo;
  bool registered;
  bool capturesLastError;
};

HRESULT LeaveWithFailure(Failure failure, CallScratch* scratch, const CallRequest& call) {
  // The description is made first: the texts it names may be temporaries of the call.
  if (failure.messageId != 0 && call.excepInfo != nullptr) {
    switch (failure.messageId) {
      case MSG_NATIVE_EXCEPTION:
        ReportFault(scratch->fault, call.record->name, call.excepInfo);
        break;
      case MSG_UNBALANCED_STACK:
        // A callee that left the stack lower than it found it removed a negative count.
        ReportFormatted(MSG_UNBALANCED_STACK, call.excepInfo, static_cast<int32_t>(scratch->parameterBytes.removed),
                        scratch->parameterBytes.declared);
        break;
      default:
        ReportDetailed(failure.messageId, scratch->detail, call.record->name, call.excepInfo);
    }
  }
  // The arguments converted in place are the script's again, before the temporaries holding their
  // saved strings go.
  if (scratch->outputCount != 0) RestoreOutputs(scratch);
  ReleaseTemporaries(scratch);
  if (failure.messageId == 0 || call.excepInfo == nullptr) return Leave(failure.hresult);
  return Leave(DISP_E_EXCEPTION);
}

// A call that the guard ended: the stack is this frame's again, and may need its guard page back.
Failure CaughtFault(const NativeFault& fault) {
  if (fault.code == EXCEPTION_STACK_OVERFLOW) RestoreStackGuard();
  return Fail(MSG_NATIVE_EXCEPTION, FaultHresult(fault.code));
}

// A registered call that did not return cleanly. A callee that took the wrong number of bytes off
// the stack (32-bit only) has run: its effects stand, but its letters do not match it.
Failure EndedCallFailure(NativeCallEnd end, const NativeFault& fault) {
  if (end == kCallFaulted) return CaughtFault(fault);
  return Fail(MSG_UNBALANCED_STACK, DISP_E_BADPARAMCOUNT);
}

// A built-in handler with its arguments, as one pointer for the guard to pass.
struct HandlerCall {
  BuiltinHandler handler;
  BridgeObject* object;
  CallScratch* scratch;
  VARIANT* result;
  const Slot* area;
  Result<NativeResult> outcome;
};

void RunHandler(void* context) {
  HandlerCall* call = static_cast<HandlerCall*>(context);
  call->outcome = call->handler(call->object, call->scratch, call->result, call->area);
}

// The temporaries that a guarded handler took before a fault are the scratch's: they go with it.
Result<NativeResult> CallHandler(const CallRequest& call, CallScratch* scratch, const Slot* area) {
  BuiltinHandler handler = reinterpret_cast<BuiltinHandler>(const_cast<void*>(call.record->entry));
  if ((call.record->flags & kGuardedHandler) == 0) return handler(call.object, scratch, call.result, area);
  HandlerCall guarded = {handler, call.object, scratch, call.result, area, Fail(0, E_UNEXPECTED)};
  if (RunGuarded(&RunHandler, &guarded, &scratch->fault)) return CaughtFault(scratch->fault);
  return guarded.outcome;
}

// Converts the arguments, calls the member, converts its result and outputs back. The argument
// area and the by-value copies of typed references live in this frame, sized for kSlots slots.
// The few slots without an argument are cleared by a plain loop: a call into the C runtime's memset
// or a string store costs more than the stores themselves.
template <uint32_t kSlots>
__attribute__((noinline, optimize("no-tree-loop-distribute-patterns"))) HRESULT CallMember(const CallRequest& call) {
  const MemberRecord* record = call.record;
  CallScratch scratch;
  StartCallScratch(&scratch, call.count);
  const uint32_t slotCount = ArgumentAreaSlots(record->maxArgs);
  alignas(16) Slot area[kSlots];
  for (uint32_t i = call.count; i < slotCount; ++i) area[i] = 0;
  VARIANT copies[kSlots];
  if (call.count != 0) {
    Status filled = FillArgumentSlots(call.count, call.arguments, record->argLetters, area, copies, &scratch);
    if (!filled.ok()) return LeaveWithFailure(filled.failure(), &scratch, call);
  }

  NativeResult native;
  if (call.registered) {
    // Other threads' callbacks run in the turn this thread gives up for the native call; it is
    // taken back (after the last error is saved: waiting for it may change the error) before any
    // more script can run here.
    Turn* turn = call.object->turn;
    const bool gaveUp = GiveUpOwnTurn(turn);
    const NativeCallEnd end = CallRegisteredFunction(record->entry, area, slotCount, record->argLetters,
                                                     record->returnLetter, &native, &scratch.fault,
                                                     &scratch.parameterBytes);
    if (call.capturesLastError) call.object->SaveLastError(GetLastError());
    if (gaveUp) TakeBackOwnTurn(turn);
    if (end != kCallReturned) return LeaveWithFailure(EndedCallFailure(end, scratch.fault), &scratch, call);
  } else {
    Result<NativeResult> handled = CallHandler(call, &scratch, area);
    if (!handled.ok()) return LeaveWithFailure(handled.failure(), &scratch, call);
    native = handled.value();
  }

  // Outputs bound for typed references fail here, if at all, before the result is made.
  if (scratch.referenceCount != 0) {
    Status referenced = ConvertReferencedOutputs(&scratch);
    if (!referenced.ok()) return LeaveWithFailure(referenced.failure(), &scratch, call);
  }
  if (record->returnLetter != 0 && call.result != nullptr) {
    Status converted = ConvertResult(native, record->returnLetter, call.result, &scratch);
    if (!converted.ok()) return LeaveWithFailure(converted.failure(), &scratch, call);
  }
  if (scratch.outputCount != 0) {
    Status written = WriteBackOutputs(&scratch);
    if (!written.ok()) return LeaveWithFailure(written.failure(), &scratch, call);
  }
  ReleaseTemporaries(&scratch);
  return Leave(S_OK);
}

}  // namespace

HRESULT STDMETHODCALLTYPE BridgeObject::Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD, DISPPARAMS* pDispParams,
                                               VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT*) {
  if (!IsEqualGUID(riid, IID_NULL)) return Leave(DISP_E_UNKNOWNINTERFACE);
  EmptyFloatingPointStack();
  uint32_t count = pDispParams != nullptr ? pDispParams->cArgs : 0;
  VARIANT* arguments = pDispParams != nullptr ? pDispParams->rgvarg : nullptr;
  if (count != 0 && arguments == nullptr) return Leave(E_INVALIDARG);
  const MemberRecord* record = FindRecord(this, dispIdMember);
  if (record == nullptr) return Leave(DISP_E_MEMBERNOTFOUND);
  const bool registered = record->dispId > kLastBuiltinDispId;
  const bool capturesLastError = registered && (record->flags & kCapturesLastError) != 0;
  if (capturesLastError) {
    SaveLastError(0);
    SetLastError(0);
  }
  if (count > record->maxArgs || count < record->minArgs) return Leave(DISP_E_BADPARAMCOUNT);
  // A script recursing through callbacks is stopped here, with an error it can catch, before the
  // member's frame, the native code and the next callback could overflow the stack.
  if (!StackRoomLeft(kInvokeStackReserve)) return LeaveWithoutRoom(pExcepInfo);

  const CallRequest call = {this, record, count, arguments, pVarResult, pExcepInfo, registered, capturesLastError};
  // Most members take a handful of parameters: their frame stays small enough to need no stack probe.
  if (ArgumentAreaSlots(record->maxArgs) <= kSmallFrameSlots) return CallMember<kSmallFrameSlots>(call);
  return CallMember<kLargeFrameSlots>(call);
}
