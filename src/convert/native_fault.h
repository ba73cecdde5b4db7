// What the guard of native calls keeps of an exception that it caught, and which exceptions it
// catches. The guard itself lives with each architecture's trampoline (src/arch/<arch>).
#pragma once
#include <windows.h>
#include <stdint.h>

// How a call through the trampoline ended.
enum NativeCallEnd : uint32_t {
  kCallReturned = 0,
  kCallFaulted = 1,          // the guard caught an exception: see the NativeFault
  kCallUnbalancedStack = 2,  // 32-bit only: the callee removed neither 0 nor the declared bytes
};

// What a 32-bit callee took off the stack, and what the letters of its parameters declare.
struct ParameterBytes {
  uint32_t removed;
  uint32_t declared;
};

struct NativeFault {
  DWORD code;              // the exception code
  const void* address;     // where it was raised
  uintptr_t operation;     // access violations and in-page errors: 0 read, 1 write, 8 execute
  uintptr_t target;        // the same two: the address that could not be reached
};

// Whether the guard ends a call for this exception code instead of passing it on. Breakpoints,
// single steps and every code of no known fault go on to other handlers and debuggers.
bool GuardCatches(DWORD code);

// Called by an architecture's guard handler while the exception is being dispatched.
void RecordFault(const EXCEPTION_RECORD& record, NativeFault* fault);

// The failing HRESULT of a caught exception.
HRESULT FaultHresult(DWORD code);

// The message id of the text that names the exception.
uint16_t FaultNameId(const NativeFault& fault);

// A stack overflow leaves too little room for the system to search the frames for a handler (one
// page under Wine), so the guard takes it earlier, as the first exception handler of the process
// would: when the overflow happened inside a guarded call of this thread, the innermost such call
// resumes at its way out of a fault, without unwinding the frames below it. Each architecture finds
// that call its own way (src/arch/<arch>/call_guard.cpp). The module adds it when it loads.
LONG CALLBACK GuardStackOverflow(EXCEPTION_POINTERS* pointers);

// After a stack overflow the thread's stack has no guard page left, and a second overflow would
// end the process: puts one back, as the system had it.
void RestoreStackGuard();
