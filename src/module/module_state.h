// What lives once per loaded module: handles, the heap, the lock and the counters that decide unloading.
#pragma once
#include <windows.h>

// The low and high limits of the current thread's stack (GetCurrentThreadStackLimits's signature).
using StackLimitsFunction = void(WINAPI*)(PULONG_PTR lowLimit, PULONG_PTR highLimit);

struct ModuleState {
  HMODULE moduleHandle;
  HKEY registryRoot;
  HANDLE processHeap;
  volatile LONG liveObjectCount;
  volatile LONG serverLockCount;
  volatile LONG factoryRefCount;
  CRITICAL_SECTION moduleLock;
  SYSTEM_INFO systemInfo;
  // Found once at load: the room checks of every call read the stack's limits through it.
  StackLimitsFunction stackLimits;
  void* overflowGuard;  // the first-chance handler of stack overflows in guarded calls
  DWORD turnSlot;       // each thread's turn (object/turn.h), once an object was made on it
};

extern ModuleState g_module;

// The process-attach steps of the entry point; false when the process heap cannot be had.
bool InitializeModuleState(HMODULE moduleHandle);
// The thread-detach step of the entry point: the thread's turn ends.
void EndModuleThread();
// The unload step of the entry point (not run when the process ends).
void ShutdownModuleState();

// Holds moduleLock for the lifetime of the guard.
class ModuleLockGuard {
 public:
  ModuleLockGuard() { EnterCriticalSection(&g_module.moduleLock); }
  ~ModuleLockGuard() { LeaveCriticalSection(&g_module.moduleLock); }
  ModuleLockGuard(const ModuleLockGuard&) = delete;
  ModuleLockGuard& operator=(const ModuleLockGuard&) = delete;
};
