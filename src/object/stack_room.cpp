#include "object/stack_room.h"

StackLimitsFunction FindStackLimitsFunction() {
  // Looked up, not imported: the DLL must still load on Windows 7, which lacks the function.
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  FARPROC found = kernel != nullptr ? GetProcAddress(kernel, "GetCurrentThreadStackLimits") : nullptr;
  if (found == nullptr) return StackLimitsByQuery;
  return reinterpret_cast<StackLimitsFunction>(reinterpret_cast<void*>(found));
}

void WINAPI StackLimitsByQuery(PULONG_PTR lowLimit, PULONG_PTR highLimit) {
  MEMORY_BASIC_INFORMATION region = {};
  if (VirtualQuery(reinterpret_cast<void*>(CurrentStackPointer()), &region, sizeof(region)) == 0) {
    *lowLimit = 0;
    *highLimit = 0;
    return;
  }
  // The whole stack is one reservation: its allocation base is the lowest address it may grow to,
  // and the committed pages from the stack pointer up end at the stack's base.
  *lowLimit = reinterpret_cast<ULONG_PTR>(region.AllocationBase);
  *highLimit = reinterpret_cast<ULONG_PTR>(region.BaseAddress) + region.RegionSize;
}
