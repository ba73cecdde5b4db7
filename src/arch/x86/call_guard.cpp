// The guard of the x86 trampoline: the handler that CallNative puts on the thread's exception
// chain for the time of each call. The system calls it for an exception raised anywhere below the
// trampoline that no registration nearer to the fault took.
#include <windows.h>
#include "convert/native_fault.h"

namespace {

// CallNative's registration record: the system's two fields, then the fault pointer (call_native.S).
struct GuardRegistration {
  void* next;
  void* handler;
  NativeFault* fault;
};

}  // namespace

extern "C" {
// Resumes CallNative at its way out of a fault (call_native.S).
[[noreturn]] void ResumeAfterFault(void* registration);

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
