// The guard of the x86 trampoline: the handler that CallNative puts on the thread's exception
// chain for the time of each call, which the system calls for an exception raised anywhere below
// the trampoline that no registration nearer to the fault took; and the first-chance handler of
// stack overflows.
#include <windows.h>
#include "convert/native_fault.h"

namespace {

// CallNative's registration record: the system's two fields, then the fault pointer (call_native.S).
struct GuardRegistration {
  GuardRegistration* next;
  void* handler;
  NativeFault* fault;
};

}  // namespace

extern "C" {
// Resume CallNative at its way out of a fault (call_native.S).
[[noreturn]] void ResumeAfterFault(void* registration);
void ResumeFromRegistration();

EXCEPTION_DISPOSITION __cdecl CallGuardHandler(EXCEPTION_RECORD* record, void* registration, CONTEXT*, void*) {
  if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) return ExceptionContinueSearch;
  if (!GuardCatches(record->ExceptionCode)) return ExceptionContinueSearch;
  RecordFault(*record, static_cast<GuardRegistration*>(registration)->fault);
  // Gives every registration below this one its unwind call and takes them off the chain; then
  // the frame resumes past the call instead of returning to the dispatcher, which would refuse to
  // go on after an exception that cannot be continued.
  RtlUnwind(registration, nullptr, record, nullptr);
  ResumeAfterFault(registration);
}
}

// The innermost guarded call of this thread is the first registration of the chain that holds
// CallGuardHandler. No calls: it runs in what the overflow left.
LONG CALLBACK GuardStackOverflow(EXCEPTION_POINTERS* pointers) {
  if (pointers->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) return EXCEPTION_CONTINUE_SEARCH;
  NT_TIB* tib;
  __asm__("movl %%fs:0x18, %0" : "=r"(tib));  // NT_TIB.Self
  const uintptr_t end = reinterpret_cast<uintptr_t>(tib->StackBase);
  for (auto* at = reinterpret_cast<GuardRegistration*>(tib->ExceptionList);
       reinterpret_cast<uintptr_t>(at) < end && at != reinterpret_cast<GuardRegistration*>(-1); at = at->next) {
    if (at->handler != reinterpret_cast<void*>(&CallGuardHandler)) continue;
    RecordFault(*pointers->ExceptionRecord, at->fault);
    CONTEXT* context = pointers->ContextRecord;
    context->Eax = reinterpret_cast<DWORD>(at);
    context->Eip = reinterpret_cast<DWORD>(&ResumeFromRegistration);
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}
