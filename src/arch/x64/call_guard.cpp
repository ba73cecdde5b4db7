// The guard of the x64 trampoline: the language handler on the unwind data of CallNativeSmall and
// CallNativeLarge, which the system calls for an exception raised anywhere below the trampoline
// that no handler nearer to the fault took; and the first-chance handler of stack overflows.
#include <windows.h>
#include "call_frame.h"
#include "convert/native_fault.h"

extern "C" {
void CallNativeSmallResume();
void CallNativeLargeResume();
}

namespace {

// The handler data of each trampoline (call_native.S).
struct GuardData {
  DWORD resumeAt;     // image-relative address of the trampoline's way out of a fault
  DWORD areaBytes;    // the fault pointer, the modes and the marker lie above the area
};

uint8_t* AboveArea(void* frame, DWORD areaBytes) { return static_cast<uint8_t*>(frame) + areaBytes; }

struct Routine {
  uint64_t cookie;
  uintptr_t areaBytes;
  void (*resume)();
};
const Routine kRoutines[] = {
    {CALL_SMALL_COOKIE, CALL_SMALL_AREA, &CallNativeSmallResume},
    {CALL_LARGE_COOKIE, CALL_LARGE_AREA, &CallNativeLargeResume},
};

// A GCC C++ exception: ExceptionInformation[0] is its _Unwind_Exception, whose private_ words [1]
// and [2] (at 24 and 32) name the frame and address an interrupted unwind goes on to. GCC's
// runtime interrupts an unwind at each frame with a destructor to run and resumes it from there
// towards those two; its own catch sets them, and a foreign one must too.
constexpr DWORD kGccCppException = 0x20474343;

void AimGccUnwind(const EXCEPTION_RECORD* record, void* frame, uintptr_t resumeAt) {
  if (record->ExceptionCode != kGccCppException || record->NumberParameters < 1) return;
  uintptr_t* exception = reinterpret_cast<uintptr_t*>(record->ExceptionInformation[0]);
  if (exception == nullptr) return;
  exception[3] = reinterpret_cast<uintptr_t>(frame);
  exception[4] = resumeAt;
}

}  // namespace

extern "C" EXCEPTION_DISPOSITION CallGuardHandler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                                                  DISPATCHER_CONTEXT* dispatcher) {
  const GuardData* data = static_cast<const GuardData*>(dispatcher->HandlerData);
  uint8_t* above = AboveArea(frame, data->areaBytes);
  if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) {
    // Unwound by a handler further up: the frame ends without passing its own exit.
    *reinterpret_cast<uint64_t*>(above + CALL_MARKER) = 0;
    return ExceptionContinueSearch;
  }
  if (!GuardCatches(record->ExceptionCode)) return ExceptionContinueSearch;
  RecordFault(*record, *reinterpret_cast<NativeFault**>(above + CALL_FAULT_POINTER));
  const uintptr_t resumeAt = dispatcher->ImageBase + data->resumeAt;
  AimGccUnwind(record, frame, resumeAt);
  // Unwinds every frame below the trampoline, running their own unwind handlers, and resumes the
  // trampoline with RSP its frame's. It does not come back.
  RtlUnwindEx(frame, reinterpret_cast<void*>(resumeAt), record, reinterpret_cast<void*>(1), context,
              dispatcher->HistoryTable);
  return ExceptionContinueSearch;
}

// Reads up the stack from the fault for the innermost live trampoline frame: a marker word that
// holds its own address XOR a routine's cookie. No calls: it runs in what the overflow left.
LONG CALLBACK GuardStackOverflow(EXCEPTION_POINTERS* pointers) {
  if (pointers->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) return EXCEPTION_CONTINUE_SEARCH;
  CONTEXT* context = pointers->ContextRecord;
  NT_TIB* tib;
  __asm__("movq %%gs:0x30, %0" : "=r"(tib));  // NT_TIB.Self
  const uintptr_t base = reinterpret_cast<uintptr_t>(tib->StackBase);
  for (uintptr_t at = (context->Rsp + 7) & ~uintptr_t{7}; at + 8 <= base; at += 8) {
    const uint64_t decoded = *reinterpret_cast<const uint64_t*>(at) ^ at;
    for (const Routine& routine : kRoutines) {
      if (decoded != routine.cookie) continue;
      const uintptr_t frame = at - CALL_MARKER - routine.areaBytes;
      RecordFault(*pointers->ExceptionRecord,
                  *reinterpret_cast<NativeFault**>(frame + routine.areaBytes + CALL_FAULT_POINTER));
      context->Rsp = frame;
      context->Rip = reinterpret_cast<uintptr_t>(routine.resume);
      return EXCEPTION_CONTINUE_EXECUTION;
    }
  }
  return EXCEPTION_CONTINUE_SEARCH;
}
