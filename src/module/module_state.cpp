#include "module/module_state.h"
#include "convert/native_fault.h"
#include "object/stack_room.h"
#include "object/turn.h"

ModuleState g_module = {nullptr, HKEY_LOCAL_MACHINE, nullptr, 0, 0, 0, {}, {}, StackLimitsByQuery, nullptr, TLS_OUT_OF_INDEXES};

bool InitializeModuleState(HMODULE moduleHandle) {
  g_module.moduleHandle = moduleHandle;
  g_module.processHeap = GetProcessHeap();
  if (g_module.processHeap == nullptr) return false;
  GetSystemInfo(&g_module.systemInfo);
  g_module.stackLimits = FindStackLimitsFunction();
  g_module.turnSlot = TlsAlloc();
  if (g_module.turnSlot == TLS_OUT_OF_INDEXES) return false;
  InitializeCriticalSection(&g_module.moduleLock);
  // Last in line: a handler that the host added first keeps its say over its own overflows.
  g_module.overflowGuard = AddVectoredExceptionHandler(0, &GuardStackOverflow);
  return true;
}

void EndModuleThread() { EndThreadTurn(); }

// Once the module is gone its handler would be called in unmapped memory.
void ShutdownModuleState() {
  if (g_module.overflowGuard != nullptr) RemoveVectoredExceptionHandler(g_module.overflowGuard);
  DeleteCriticalSection(&g_module.moduleLock);
  TlsFree(g_module.turnSlot);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  // A nonzero counter leaves a bit set: 2 | 0 | 1 gives 3, hence S_FALSE.
  LONG busy = g_module.liveObjectCount | g_module.serverLockCount | g_module.factoryRefCount;
  return busy == 0 ? S_OK : S_FALSE;
}
