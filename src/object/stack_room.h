// The room left on the calling thread's stack. Invoke and the callback dispatcher refuse to go
// deeper when less than their reserve is left, so that recursion through the server ends in an
// error instead of a stack overflow that kills the host.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "module/module_state.h"
#include "native_arch.h"
#include "object/failure.h"
#include "resources/message_ids.h"

// The status the script engines themselves give for "Out of stack space" (CTL_E_OUTOFSTACKSPACE,
// error 28): a caller that gets it without the exception information still shows the right text.
constexpr HRESULT kOutOfStackSpace = static_cast<HRESULT>(0x800A001CL);
constexpr Failure kStackExhausted = {MSG_OUT_OF_STACK_SPACE, kOutOfStackSpace};

// GetCurrentThreadStackLimits where the system has it (Windows 8 on), else StackLimitsByQuery.
StackLimitsFunction FindStackLimitsFunction();
// The same answer without that function, from what the system says of the memory at the stack
// pointer. A system call on every check: only for systems that lack the function.
void WINAPI StackLimitsByQuery(PULONG_PTR lowLimit, PULONG_PTR highLimit);

// True when at least `reserve` bytes are left between the stack pointer and the stack's low limit.
// A stack pointer outside the thread's stack (code that switched stacks by itself) passes: the
// unsigned difference is then larger than any reserve, or the pointer is above the low limit.
inline bool StackRoomLeft(uintptr_t reserve) {
  ULONG_PTR low = 0, high = 0;
  g_module.stackLimits(&low, &high);
  return CurrentStackPointer() - static_cast<uintptr_t>(low) >= reserve;
}
